// The description text parser: reads description files (keyword entries, blocks, includes,
// defines, comments) one after another into one parse tree, merging later files into what
// earlier files defined. Compiled images given as description files add their entries too.
//
// Errors (a file that cannot be opened, unbalanced braces, an include that leads back to a
// file being read) are thrown as std::invalid_argument carrying a short text.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "win/types.h"

namespace Kwpf {

class CKwFile;
class DxdImage;

class CParseNode {
public:
    CParseNode() = default;
    CParseNode(const CParseNode&) = delete;
    CParseNode& operator=(const CParseNode&) = delete;
    // Destroys the block, and the following siblings when this is the first node of its run.
    virtual ~CParseNode();
    virtual CParseNode* GetFirstChild() const { return firstChild; }
    virtual CParseNode* GetNext() const { return next; }
    virtual const std::string& GetKeyword() const { return keyword; }
    virtual const std::string& GetValue() const { return value; }

    CParseNode* parent = nullptr;  // only on the first node of a run
    CParseNode* firstChild = nullptr;
    CParseNode* previous = nullptr;
    CParseNode* next = nullptr;
    std::string value;
    std::string keyword;
};

class CDxdTree {
public:
    // Reads the first description file. Throws std::invalid_argument.
    explicit CDxdTree(const std::u16string& path);
    CDxdTree(const CDxdTree&) = delete;
    CDxdTree& operator=(const CDxdTree&) = delete;
    virtual ~CDxdTree();

    // Reads one further description file into the same tree. Throws std::invalid_argument.
    void AddFile(const std::u16string& path);

    virtual CParseNode* GetRoot() const;
    virtual bool VisitTree(CParseNode* node, int level);
    virtual void ParseFile(const std::u16string& path);
    virtual void AddImage(const DxdImage& image, uint32_t nodeIndex);
    virtual void AddEntry(const std::string& keyword, const std::string& value);
    virtual bool IsImageFile(const std::u16string& path);
    virtual int GetDepth() const;
    virtual bool CloseBlock();
    virtual void OpenBlock();
    virtual void AppendSibling();
    virtual void SetEntry(const std::string& keyword, const std::string& value);
    virtual void SetValue(const std::string& value);
    virtual CParseNode* FindSiblingEntry(const std::string& keyword, const std::string& value);
    virtual CParseNode* FindSiblingKeyword(const std::string& keyword);
    virtual bool IsNamedBlockKeyword(const std::string& keyword) const;
    virtual bool IsRepeatableKeyword(const std::string& keyword) const;
    virtual bool IsOpenBrace(const std::string& part) const;
    virtual bool IsCloseBrace(const std::string& part) const;
    virtual bool IsKeyword(const std::string& part) const;
    virtual bool NextToken();
    virtual int SkipComment(int c, int state);
    virtual bool IsIncludeKeyword() const;
    virtual bool IsDefineKeyword() const;
    virtual std::string ExpandDefines(const std::string& value) const;
    virtual bool IsWholeComponent(const std::string& text, size_t position, size_t length) const;
    virtual void SplitComponents(const std::string& text, std::vector<std::string>* list) const;
    virtual bool OpenFile(const std::u16string& path);
    virtual void CloseFile();
    virtual int ReadChar();
    virtual void PushBack(int c);
    virtual bool IsEndOfFile();
    virtual std::u16string GetFolder(const std::u16string& path) const;
    virtual int ScanWord(int c, bool* endLine);
    virtual int ScanStart(int c, bool* endLine);
    virtual int ScanQuoted(int c, bool* endLine);
    virtual int ScanParenthesis(int c, bool* endLine);
    virtual int IsDelimiter(int c) const;
    virtual void AppendChar(int part, int c);

    // Scanner states.
    static constexpr int kStateStart = 0;
    static constexpr int kStateWord = 1;
    static constexpr int kStateParenthesis = 2;
    static constexpr int kStateQuoted = 3;
    // Nested includes allowed at once; a deeper chain is cut like a loop.
    static constexpr size_t kMaxIncludeDepth = 64;

    const std::string& GetPart(int index) const { return parts_[index]; }

private:
    std::string parts_[3];
    int partIndex_ = 0;
    int parenDepth_ = 0;
    int pushedBack_ = -1;
    CKwFile* file_ = nullptr;
    std::map<std::string, std::string> defines_;
    CParseNode* root_ = nullptr;
    int depth_ = 0;
    CParseNode* current_ = nullptr;

    // The file being read: its bytes are read whole when it is opened.
    std::string data_;
    size_t position_ = 0;
    // Files being read, outermost first (folded for comparison), to cut include loops.
    std::vector<std::u16string> openFiles_;
};

}  // namespace Kwpf
