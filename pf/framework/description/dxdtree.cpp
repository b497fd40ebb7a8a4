/*
 * Builds a tree of parse nodes from description text, following includes and defines, or from a
 * binary image. Nodes link through parent, firstChild, previous and next. Every list starts with
 * an empty placeholder whose parent is the block's owner, and the root is the placeholder of the
 * top-level list. The cursor current_ and depth_ track where the next entry goes: AddEntry merges
 * it with matching siblings or appends it, while OpenBlock and CloseBlock move in and out.
 * NextToken splits each logical line into up to three parts for ParseFile, which recurses for
 * includes.
 */
#include "description/dxdtree.h"

#include <stdexcept>

#include "description/dxdimage.h"
#include "util/kwfile.h"

namespace Kwpf {

namespace {

enum CharClass { kQuote = 0, kOpenParen = 1, kCloseParen = 2, kOpenBrace = 3, kCloseBrace = 4, kOther = 5,
                 kBlank = 6, kLineEnd = 7 };

// Include loops are recognised by the path with "." and ".." resolved, "/" as "\" and ASCII case folded.
std::u16string NormalisePath(const std::u16string& path) {
    std::vector<std::u16string> pieces;
    std::u16string piece;
    auto flush = [&] {
        // ".." removes the last piece only when more remain, so the first piece such as a drive is
        // kept; "C:/Dir/./Sub/../A.TXT" becomes "c:\dir\a.txt".
        if (piece == u"..") {
            if (pieces.size() > 1) pieces.pop_back();
        } else if (piece != u"." && !(piece.empty() && !pieces.empty())) {
            pieces.push_back(piece);
        }
        piece.clear();
    };
    for (char16_t c : path) {
        if (c == u'\\' || c == u'/') {
            flush();
        } else {
            piece.push_back(c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c);
        }
    }
    flush();
    std::u16string out;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i) out.push_back(u'\\');
        out += pieces[i];
    }
    return out;
}

// Detaches and deletes every node reachable through firstChild and next from the given ones,
// without recursion, so that deeply nested input cannot exhaust the stack.
void DeleteNodes(std::vector<CParseNode*> work) {
    while (!work.empty()) {
        CParseNode* n = work.back();
        work.pop_back();
        if (n->firstChild) work.push_back(n->firstChild);
        if (n->next) work.push_back(n->next);
        n->firstChild = n->next = n->previous = n->parent = nullptr;
        delete n;
    }
}

}  // namespace

// Deleting a node frees its whole block and, when it has no previous sibling, every following
// sibling; a node with a parent link, as each block's placeholder has, also clears that parent's
// firstChild.
CParseNode::~CParseNode() {
    std::vector<CParseNode*> work;
    if (firstChild) {
        firstChild->parent = nullptr;
        work.push_back(firstChild);
        firstChild = nullptr;
    }
    if (parent) {
        parent->firstChild = nullptr;
        parent = nullptr;
    }
    if (!previous && next) {
        next->previous = nullptr;
        work.push_back(next);
        next = nullptr;
    }
    if (!work.empty()) DeleteNodes(std::move(work));
}

// The destructor does not run when construction throws, so the root and any open file are released
// here before the error goes on.
CDxdTree::CDxdTree(const std::u16string& path) {
    root_ = new CParseNode();
    current_ = root_;
    try {
        AddFile(path);
    } catch (...) {
        CloseFile();
        delete root_;
        root_ = nullptr;
        throw;
    }
}

CDxdTree::~CDxdTree() {
    CloseFile();
    delete root_;
}

// Each call starts again at the top level with no defines, so definitions from one added file do
// not reach the next.
void CDxdTree::AddFile(const std::u16string& path) {
    current_ = root_;
    defines_.clear();
    if (IsImageFile(path)) {
        std::unique_ptr<DxdImage> image(DxdImage::LoadFromFile(path));
        // Node 1 is the first entry of the top-level run.
        AddImage(*image, 1);
    } else {
        ParseFile(path);
    }
}

CParseNode* CDxdTree::GetRoot() const { return root_; }

bool CDxdTree::VisitTree(CParseNode* node, int level) {
    std::vector<std::pair<CParseNode*, int>> work{{node, level}};
    while (!work.empty()) {
        auto [n, l] = work.back();
        work.pop_back();
        for (; n; n = n->next)
            if (n->firstChild) work.push_back({n->firstChild, l + 1});
    }
    return true;
}

void CDxdTree::ParseFile(const std::u16string& path) {
    std::u16string normalised = NormalisePath(path);
    // Paths are compared normalised, so the same file reached through a different spelling or
    // letter case counts as a loop.
    for (const auto& open : openFiles_)
        if (open == normalised) throw std::invalid_argument(WideToUtf8(path) + " is included recursively");
    if (openFiles_.size() >= kMaxIncludeDepth) throw std::invalid_argument(WideToUtf8(path) + " is nested too deeply");

    // Put the including file aside while this one is read.
    CKwFile* outerFile = file_;
    std::string outerData = std::move(data_);
    size_t outerPosition = position_;
    int outerPushedBack = pushedBack_;
    file_ = nullptr;
    // Runs on both success and error, so the outer file resumes where its include line ended and
    // openFiles_ stays matched.
    auto restore = [&] {
        CloseFile();
        file_ = outerFile;
        data_ = std::move(outerData);
        position_ = outerPosition;
        pushedBack_ = outerPushedBack;
        openFiles_.pop_back();
    };
    openFiles_.push_back(normalised);
    try {
        if (!OpenFile(path)) throw std::invalid_argument(WideToUtf8(path) + " is not found");
        while (NextToken()) {
            if (IsIncludeKeyword()) {
                ParseFile(GetFolder(path) + Utf8ToWide(parts_[1]));
            } else if (IsDefineKeyword()) {
                defines_.emplace(parts_[1], parts_[2]);  // the first definition wins
            } else if (IsKeyword(parts_[0])) {
                std::string keyword = parts_[0];
                // Each dot-separated part of the value that names a define is replaced before the
                // entry is merged.
                AddEntry(keyword, ExpandDefines(parts_[1]));
            } else if (IsOpenBrace(parts_[0])) {
                OpenBlock();
            } else if (IsCloseBrace(parts_[0])) {
                if (!CloseBlock()) throw std::invalid_argument("too many close braces");
            }
        }
        if (depth_ > 0) throw std::invalid_argument("lack of close brace");
    } catch (...) {
        restore();
        throw;
    }
    restore();
}

// Replays the image depth first through AddEntry, OpenBlock and CloseBlock, so image entries merge
// with existing ones as parsed text does.
void CDxdTree::AddImage(const DxdImage& image, uint32_t nodeIndex) {
    if (image.IsEmpty()) return;
    const uint32_t count = image.header->nodeCount;
    if (nodeIndex == 0 || nodeIndex >= count || image.nodes[nodeIndex].keywordIndex == 0) return;
    // One index per open run; the loaded image is known to be a tree.
    std::vector<uint32_t> runs{nodeIndex};
    while (!runs.empty()) {
        uint32_t i = runs.back();
        // A terminator ends the top run; for a child run this closes the block opened for its
        // owner and steps to the owner's next sibling.
        if (i >= count || image.nodes[i].keywordIndex == 0) {
            runs.pop_back();
            if (!runs.empty()) {
                CloseBlock();
                ++runs.back();
            }
            continue;
        }
        const DxdNode& n = image.nodes[i];
        AddEntry(image.GetString(n.keywordIndex), image.GetString(n.valueIndex));
        if (n.firstChild) {
            OpenBlock();
            runs.push_back(n.firstChild);
        } else {
            ++runs.back();
        }
    }
}

// Named block keywords merge with a sibling of the same keyword and value, so a later block adds
// to it. Other keywords with no block that are not repeatable keep one node whose value a later
// line replaces: "*Name: A" then "*Name: B" leave B. Otherwise an entry equal in keyword and value
// is reused with its block dropped, and anything else is appended.
void CDxdTree::AddEntry(const std::string& keyword, const std::string& value) {
    if (IsNamedBlockKeyword(keyword)) {
        if (CParseNode* found = FindSiblingEntry(keyword, value)) {
            current_ = found;
            return;
        }
    } else if (CParseNode* found = FindSiblingKeyword(keyword)) {
        current_ = found;
        if (!found->firstChild && !IsRepeatableKeyword(keyword)) {
            found->value = value;
            return;
        }
        if (CParseNode* same = FindSiblingEntry(keyword, value)) {
            current_ = same;
            // The child list's placeholder clears same->firstChild as it is deleted, so the next
            // OpenBlock makes a fresh one.
            delete same->firstChild;  // a following block replaces the old one as a whole
            return;
        }
    }
    AppendSibling();
    SetEntry(keyword, value);
}

// A file counts as an image when it is larger than a header and starts with two zero bytes;
// anything else is parsed as text.
bool CDxdTree::IsImageFile(const std::u16string& path) {
    if (GetFileSizeByName(path) <= kDxdHeaderSize) return false;
    CKwFile file;
    if (!file.Open(path, CKwFile::kModeRead)) throw std::invalid_argument(WideToUtf8(path) + " is not found");
    unsigned char word[2] = {1, 1};
    DWORD got = file.Read(word, 2);
    file.Close();
    return got == 2 && word[0] == 0 && word[1] == 0;
}

int CDxdTree::GetDepth() const { return depth_; }

// From the cursor it walks to the list's placeholder, whose parent is the block's owner; false at
// depth 0 lets ParseFile report an extra close brace.
bool CDxdTree::CloseBlock() {
    if (depth_ == 0) return false;
    CParseNode* n = current_;
    while (n->previous) n = n->previous;
    current_ = n->parent ? n->parent : root_;
    --depth_;
    return true;
}

// Creates the placeholder on first use; reopening an existing block puts the cursor on its last
// node, so new entries follow the old ones.
void CDxdTree::OpenBlock() {
    if (!current_->firstChild) {
        CParseNode* placeholder = new CParseNode();
        placeholder->parent = current_;
        current_->firstChild = placeholder;
    }
    CParseNode* n = current_->firstChild;
    while (n->next) n = n->next;
    current_ = n;
    ++depth_;
}

void CDxdTree::AppendSibling() {
    CParseNode* last = current_;
    while (last->next) last = last->next;
    CParseNode* n = new CParseNode();
    n->previous = last;
    last->next = n;
    current_ = n;
}

void CDxdTree::SetEntry(const std::string& keyword, const std::string& value) {
    current_->keyword = keyword;
    current_->value = value;
}

void CDxdTree::SetValue(const std::string& value) { current_->value = value; }

// Searches backwards from the cursor, itself included, then forwards, so the whole list is covered
// and the nearest earlier match wins.
CParseNode* CDxdTree::FindSiblingEntry(const std::string& keyword, const std::string& value) {
    for (CParseNode* n = current_; n; n = n->previous)
        if (n->keyword == keyword && n->value == value) return n;
    for (CParseNode* n = current_->next; n; n = n->next)
        if (n->keyword == keyword && n->value == value) return n;
    return nullptr;
}

CParseNode* CDxdTree::FindSiblingKeyword(const std::string& keyword) {
    for (CParseNode* n = current_; n; n = n->previous)
        if (n->keyword == keyword) return n;
    for (CParseNode* n = current_->next; n; n = n->next)
        if (n->keyword == keyword) return n;
    return nullptr;
}

bool CDxdTree::IsNamedBlockKeyword(const std::string& k) const {
    return k == "*Feature:" || k == "*Option:" || k == "*MinMaxSb:" || k == "*MinMaxDb:" || k == "*InhibitCharsSb:" ||
           k == "*InhibitCharsDb:";
}

bool CDxdTree::IsRepeatableKeyword(const std::string& k) const {
    return k == "*Tab:" || k == "*Dialog:" || k == "*PropSheet:" || k == "*PropPage:" || k == "*Menu:" ||
           k == "*Constraint:" || k == "*MenuSeparator:";
}

bool CDxdTree::IsOpenBrace(const std::string& part) const { return part == "{"; }
bool CDxdTree::IsCloseBrace(const std::string& part) const { return part == "}"; }
bool CDxdTree::IsKeyword(const std::string& part) const { return !part.empty() && part.back() == ':'; }

// Reads one logical line into parts_: a keyword, a value and a third part used by #define. Returns
// false only when nothing is left to read; blank lines give empty parts, which ParseFile ignores.
bool CDxdTree::NextToken() {
    for (auto& p : parts_) p.clear();
    partIndex_ = 0;
    parenDepth_ = 0;
    if (IsEndOfFile()) return false;
    int state = kStateStart;
    for (;;) {
        int c = SkipComment(ReadChar(), state);
        if (c < 0) break;
        // A line break ends the line except inside quotes, where it becomes part of the text.
        if (IsDelimiter(c) == kLineEnd && state != kStateQuoted) break;
        if (partIndex_ < 3) {
            bool endLine = false;
            switch (state) {
                case kStateStart: state = ScanStart(c, &endLine); break;
                case kStateWord: state = ScanWord(c, &endLine); break;
                case kStateParenthesis: state = ScanParenthesis(c, &endLine); break;
                default: state = ScanQuoted(c, &endLine); break;
            }
            if (endLine) break;
        }
        if (IsEndOfFile()) break;
    }
    if (state != kStateStart) ++partIndex_;
    return true;
}

// Outside quotes, "*%" or "//" starts a comment running to the line break; otherwise the character
// read ahead is given back and c is returned unchanged.
int CDxdTree::SkipComment(int c, int state) {
    if (state == kStateQuoted || (c != '*' && c != '/')) return c;
    int second = ReadChar();
    if ((c == '*' && second == '%') || (c == '/' && second == '/')) {
        ReadChar();  // the character after the pair goes with the comment
        for (;;) {
            int x = ReadChar();
            if (x < 0) return -1;
            if (x == '\r' || x == '\n') break;
        }
        return ReadChar();
    }
    PushBack(second);
    return c;
}

bool CDxdTree::IsIncludeKeyword() const {
    std::string k = ToUpperAscii(parts_[0]);
    return k == "*INCLUDE:" || k == "#INCLUDE";
}

bool CDxdTree::IsDefineKeyword() const { return ToUpperAscii(parts_[0]) == "#DEFINE"; }

// With X defined as Y, "A.X.B" becomes "A.Y.B" while "AX" stays, since only whole components
// between dots are replaced.
std::string CDxdTree::ExpandDefines(const std::string& value) const {
    if (defines_.empty()) return value;
    std::vector<std::string> pieces;
    SplitComponents(value, &pieces);
    std::string out;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i) out.push_back('.');
        auto it = defines_.find(pieces[i]);
        out += it == defines_.end() ? pieces[i] : it->second;
    }
    return out;
}

bool CDxdTree::IsWholeComponent(const std::string& text, size_t position, size_t length) const {
    if (position > text.size() || length > text.size() - position) return false;
    bool before = position == 0 || text[position - 1] == '.';
    bool after = position + length == text.size() || text[position + length] == '.';
    return before && after;
}

// Always yields at least one piece; "A..B" gives "A", "" and "B", so joining with dots restores
// the text.
void CDxdTree::SplitComponents(const std::string& text, std::vector<std::string>* list) const {
    list->clear();
    size_t start = 0;
    for (;;) {
        size_t dot = text.find('.', start);
        if (dot == std::string::npos) {
            list->push_back(text.substr(start));
            return;
        }
        list->push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
}

// Reads the whole file into data_ in 64 KiB chunks; the handle stays open until CloseFile.
bool CDxdTree::OpenFile(const std::u16string& path) {
    CloseFile();
    file_ = new CKwFile();
    pushedBack_ = -1;
    data_.clear();
    position_ = 0;
    if (!file_->Open(path, CKwFile::kModeRead)) {
        CloseFile();
        return false;
    }
    // The whole file is read at once; the scanner then takes it byte by byte.
    char chunk[65536];
    for (;;) {
        DWORD got = file_->Read(chunk, sizeof chunk);
        if (got == 0) break;
        data_.append(chunk, got);
    }
    return true;
}

void CDxdTree::CloseFile() {
    if (file_) {
        file_->Close();
        delete file_;
        file_ = nullptr;
    }
    data_.clear();
    position_ = 0;
    pushedBack_ = -1;
}

// A given-back character comes first; bytes are returned as 0 to 255, so -1 can mean the end.
int CDxdTree::ReadChar() {
    if (pushedBack_ >= 0) {
        int c = pushedBack_;
        pushedBack_ = -1;
        return c;
    }
    if (position_ >= data_.size()) return -1;
    return static_cast<unsigned char>(data_[position_++]);
}

void CDxdTree::PushBack(int c) {
    if (pushedBack_ < 0) pushedBack_ = c;
}

bool CDxdTree::IsEndOfFile() {
    // A character given back is still to be read.
    return pushedBack_ < 0 && position_ >= data_.size();
}

// Returns the text up to and including the last backslash, or empty when there is none; forward
// slashes are not looked at.
std::u16string CDxdTree::GetFolder(const std::u16string& path) const {
    size_t slash = path.rfind(u'\\');
    return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash + 1);
}

// A brace at the start becomes a token of its own and ends the line; after other parts it is given
// back for the next call, so "*Feature: X {" yields "*Feature:" and "X", then "{".
int CDxdTree::ScanStart(int c, bool* endLine) {
    switch (IsDelimiter(c)) {
        case kQuote: return kStateQuoted;
        case kOpenParen:
            AppendChar(partIndex_, c);
            parenDepth_ = 1;
            return kStateParenthesis;
        case kOpenBrace:
        case kCloseBrace:
            if (partIndex_ == 0) AppendChar(0, c);
            else PushBack(c);
            *endLine = true;
            return kStateStart;
        case kBlank: return kStateStart;
        default: AppendChar(partIndex_, c); return kStateWord;
    }
}

// A blank or a quote ends the word and moves to the next part; an opening parenthesis continues
// the same part.
int CDxdTree::ScanWord(int c, bool* endLine) {
    switch (IsDelimiter(c)) {
        case kQuote:
            parenDepth_ = 0;
            ++partIndex_;
            return kStateQuoted;
        case kOpenParen:
            AppendChar(partIndex_, c);
            parenDepth_ = 1;
            return kStateParenthesis;
        case kOpenBrace:
        case kCloseBrace:
            PushBack(c);
            *endLine = true;
            return kStateWord;
        case kBlank:
            parenDepth_ = 0;
            ++partIndex_;
            return kStateStart;
        default: AppendChar(partIndex_, c); return kStateWord;
    }
}

// Blanks inside parentheses are dropped and nesting is counted, so "LIST(A, B)" becomes the single
// part "LIST(A,B)".
int CDxdTree::ScanParenthesis(int c, bool*) {
    switch (IsDelimiter(c)) {
        case kOpenParen:
            AppendChar(partIndex_, c);
            ++parenDepth_;
            return kStateParenthesis;
        case kCloseParen:
            AppendChar(partIndex_, c);
            if (--parenDepth_ == 0) {
                ++partIndex_;
                return kStateStart;
            }
            return kStateParenthesis;
        case kBlank: return kStateParenthesis;
        default: AppendChar(partIndex_, c); return kStateParenthesis;
    }
}

int CDxdTree::ScanQuoted(int c, bool*) {
    if (IsDelimiter(c) == kQuote) {
        ++partIndex_;
        return kStateStart;
    }
    AppendChar(partIndex_, c);
    return kStateQuoted;
}

int CDxdTree::IsDelimiter(int c) const {
    switch (c) {
        case '"': return kQuote;
        case '(': return kOpenParen;
        case ')': return kCloseParen;
        case '{': return kOpenBrace;
        case '}': return kCloseBrace;
        case '\t':
        case ' ': return kBlank;
        case '\r':
        case '\n': return kLineEnd;
        default: return kOther;
    }
}

void CDxdTree::AppendChar(int part, int c) {
    if (part >= 0 && part < 3) parts_[part].push_back(static_cast<char>(c));
}

}  // namespace Kwpf
