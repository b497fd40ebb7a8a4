// The resource compiler: preprocessing, tokens, statements and the container writer.
#include "rescomp.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "common/internal.h"
#include "module/container.h"

namespace prt::rescomp {

namespace {

namespace fs = std::filesystem;

// Every compile error is thrown as this and caught in compile, which hands the message back; the
// first error ends the run.
struct Failure {
    std::string message;
};

// Source position for messages; an empty file means there is no position to give, as when the top
// script itself cannot be opened.
struct Where {
    std::string file;
    int line = 0;
};

// Messages read file:line: text, or just the text when w.file is empty.
[[noreturn]] void fail_at(const Where& w, const std::string& msg) {
    if (w.file.empty()) throw Failure{msg};
    throw Failure{w.file + ":" + std::to_string(w.line) + ": " + msg};
}

enum class Tok { Ident, Number, String, Punct, End };

// value holds the parsed number, limited to 32 bits. For strings, text keeps the raw spelling,
// escapes and doubled quotes included, so narrow_text or wide_text can decode it later by width.
struct Token {
    Tok kind = Tok::End;
    std::string text;  // identifier, punctuation, or the raw text of a string between its quotes
    uint32_t value = 0;
    bool is_long = false;  // number with an L suffix
    bool wide = false;     // L"..."
    Where where;
};

// Binary mode keeps \r characters; run strips them line by line.
bool read_file(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return true;
}

// ASCII letters only; a byte above 0x7F is neither, so outside a string it fails in tokenize_line.
bool is_ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_ident_char(char c) { return is_ident_start(c) || (c >= '0' && c <= '9'); }

// Replaces comments with blanks, keeping line breaks and string literals.
std::string strip_comments(const std::string& s, const std::string& file) {
    std::string out = s;
    size_t i = 0;
    int line = 1;
    while (i < out.size()) {
        char c = out[i];
        if (c == '\n') {
            ++line;
            ++i;
        } else if (c == '"') {
            ++i;
            while (i < out.size() && out[i] != '\n') {
                if (out[i] == '\\' && i + 1 < out.size() && out[i + 1] != '\n') i += 2;
                else if (out[i] == '"' && i + 1 < out.size() && out[i + 1] == '"') i += 2;
                else if (out[i] == '"') break;
                else ++i;
            }
            if (i < out.size() && out[i] == '"') ++i;
        } else if (c == '/' && i + 1 < out.size() && out[i + 1] == '/') {
            while (i < out.size() && out[i] != '\n') out[i++] = ' ';
        } else if (c == '/' && i + 1 < out.size() && out[i + 1] == '*') {
            // The opening line is kept so an unterminated block comment is reported where it
            // starts, not at the end of the file.
            int start = line;
            out[i] = out[i + 1] = ' ';
            i += 2;
            while (i < out.size() && !(out[i] == '*' && i + 1 < out.size() && out[i + 1] == '/')) {
                // Line breaks inside a block comment stay, so later lines keep their numbers.
                if (out[i] == '\n') ++line;
                else out[i] = ' ';
                ++i;
            }
            if (i >= out.size()) fail_at({file, start}, "unterminated comment");
            out[i] = out[i + 1] = ' ';
            i += 2;
        } else {
            ++i;
        }
    }
    return out;
}

// Splits one line into tokens.
void tokenize_line(const std::string& s, const Where& w, std::vector<Token>& out) {
    size_t i = 0;
    while (i < s.size()) {
        char c = s[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
            ++i;
            continue;
        }
        Token t;
        t.where = w;
        // L or l right before a quote makes a wide string; otherwise L starts an identifier.
        if ((c == 'L' || c == 'l') && i + 1 < s.size() && s[i + 1] == '"') {
            t.wide = true;
            ++i;
            c = '"';
        }
        if (c == '"') {
            t.kind = Tok::String;
            ++i;
            bool closed = false;
            while (i < s.size()) {
                if (s[i] == '\\' && i + 1 < s.size()) {
                    t.text += s[i];
                    t.text += s[i + 1];
                    i += 2;
                } else if (s[i] == '"' && i + 1 < s.size() && s[i + 1] == '"') {
                    t.text += "\"\"";
                    i += 2;
                } else if (s[i] == '"') {
                    ++i;
                    closed = true;
                    break;
                } else {
                    t.text += s[i++];
                }
            }
            if (!closed) fail_at(w, "unterminated string");
        } else if (c >= '0' && c <= '9') {
            t.kind = Tok::Number;
            size_t j = i;
            uint64_t v = 0;
            // Each digit is checked against 32 bits as it is added, so 0x100000000 fails at its
            // ninth digit instead of wrapping.
            if (c == '0' && i + 1 < s.size() && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
                j = i + 2;
                size_t digits = 0;
                while (j < s.size() && std::isxdigit(static_cast<unsigned char>(s[j]))) {
                    char d = s[j];
                    v = v * 16 + static_cast<uint64_t>(d <= '9' ? d - '0' : (d | 0x20) - 'a' + 10);
                    if (v > 0xFFFFFFFFull) fail_at(w, "number too large");
                    ++j;
                    ++digits;
                }
                if (!digits) fail_at(w, "bad hexadecimal number");
            } else {
                while (j < s.size() && s[j] >= '0' && s[j] <= '9') {
                    v = v * 10 + static_cast<uint64_t>(s[j] - '0');
                    if (v > 0xFFFFFFFFull) fail_at(w, "number too large");
                    ++j;
                }
            }
            // Any mix of L and U suffixes is accepted; only L matters, marking the number as
            // 32-bit in data.
            while (j < s.size() && (s[j] == 'L' || s[j] == 'l' || s[j] == 'U' || s[j] == 'u')) {
                if (s[j] == 'L' || s[j] == 'l') t.is_long = true;
                ++j;
            }
            // A number followed straight by a letter or underscore, such as 12ab, fails; the
            // message shows the text up to and including that character.
            if (j < s.size() && is_ident_char(s[j])) fail_at(w, "bad number '" + s.substr(i, j - i + 1) + "'");
            t.text = s.substr(i, j - i);
            t.value = static_cast<uint32_t>(v);
            i = j;
        } else if (is_ident_start(c)) {
            t.kind = Tok::Ident;
            size_t j = i;
            while (j < s.size() && is_ident_char(s[j])) ++j;
            t.text = s.substr(i, j - i);
            i = j;
        } else if (std::string(",{}()|+-~&").find(c) != std::string::npos) {
            t.kind = Tok::Punct;
            t.text = std::string(1, c);
            ++i;
        } else {
            fail_at(w, std::string("unexpected character '") + c + "'");
        }
        out.push_back(std::move(t));
    }
}

// An empty body, as for RC_INVOKED, expands to nothing.
struct Define {
    std::vector<Token> body;
};

// Turns a script and its includes into one flat token list. defines is shared by every file, so a
// define in a header holds for the script after it. top_dir is the top script's folder, searched
// for includes after the including file's own folder.
class Preprocessor {
public:
    std::map<std::string, Define> defines;
    std::vector<Token> tokens;
    std::string top_dir;

    void run(const std::string& path, const Where& from) {
        // Canonical paths catch an include loop even when one file is reached by two spellings.
        std::string canon = fs::weakly_canonical(path).string();
        if (active_.count(canon)) fail_at(from, "#include loop with '" + path + "'");
        // Refuses a new file once more than 32 files are open at once.
        if (active_.size() > 32) fail_at(from, "#include nested too deeply");
        std::string text;
        if (!read_file(path, text)) fail_at(from, "cannot open '" + path + "'");
        // A UTF-8 byte order mark at the start is dropped.
        if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
        active_.insert(canon);
        std::string ext = fold_ascii(fs::path(path).extension().string());
        // In .h, .hpp and .c files only directives count, because other lines are skipped below,
        // so C declarations in shared headers never reach the resource grammar.
        bool header = ext == ".H" || ext == ".HPP" || ext == ".C";
        text = strip_comments(text, path);

        // One entry per open #if; a line is live only while every entry's first is true.
        std::vector<std::pair<bool, bool>> conds;  // (this branch active, some branch taken)
        auto active = [&] {
            for (auto& c : conds)
                if (!c.first) return false;
            return true;
        };
        std::istringstream in(text);
        std::string line;
        int number = 0;
        std::string pending;
        int pending_start = 0;
        while (std::getline(in, line)) {
            ++number;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // Line continuations join directive lines.
            if (!line.empty() && line.back() == '\\') {
                if (pending.empty()) pending_start = number;
                pending += line.substr(0, line.size() - 1) + " ";
                continue;
            }
            int at = number;
            if (!pending.empty()) {
                line = pending + line;
                at = pending_start;
                pending.clear();
            }
            Where w{path, at};
            size_t p = line.find_first_not_of(" \t");
            if (p != std::string::npos && line[p] == '#') {
                directive(line.substr(p + 1), w, conds, active(), fs::path(path).parent_path().string());
                continue;
            }
            if (!active() || header) continue;
            tokenize_line(line, w, tokens);
        }
        // An #if still open at the end of the file fails, reported at the last line.
        if (!conds.empty()) fail_at({path, number}, "missing #endif");
        // Erasing canon afterwards lets the same file be included again later, just not inside
        // itself.
        active_.erase(canon);
    }

private:
    std::set<std::string> active_;

    // Conditional directives are handled even inside skipped branches so nesting stays matched;
    // all other directives are ignored there.
    void directive(const std::string& rest, const Where& w, std::vector<std::pair<bool, bool>>& conds, bool active,
                   const std::string& dir) {
        size_t i = rest.find_first_not_of(" \t");
        if (i == std::string::npos) return;
        size_t j = i;
        while (j < rest.size() && is_ident_char(rest[j])) ++j;
        std::string name = rest.substr(i, j - i);
        std::string arg = rest.substr(j);
        auto trimmed = [](std::string s) {
            size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
            return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
        };
        arg = trimmed(arg);
        // #ifdef pushes its own result even in a skipped branch; active() ANDs every level, so an
        // inner true branch still stays skipped.
        if (name == "ifdef" || name == "ifndef") {
            bool has = defines.count(arg) > 0;
            bool on = name == "ifdef" ? has : !has;
            conds.emplace_back(on, on);
            return;
        }
        if (name == "if") {
            // In a skipped branch the expression is not evaluated, so undefined names there cause
            // no error.
            bool on = active && eval_if(arg, w) != 0;
            conds.emplace_back(on, on);
            return;
        }
        if (name == "elif") {
            if (conds.empty()) fail_at(w, "#elif without #if");
            // Only the first true branch of a chain runs: once second is set, later #elif and
            // #else stay off. Example: with #if 0, #elif 1, #elif 1 only the first #elif is taken.
            bool on = !conds.back().second && eval_if(arg, w) != 0;
            conds.back().first = on;
            conds.back().second = conds.back().second || on;
            return;
        }
        if (name == "else") {
            if (conds.empty()) fail_at(w, "#else without #if");
            conds.back().first = !conds.back().second;
            conds.back().second = true;
            return;
        }
        if (name == "endif") {
            if (conds.empty()) fail_at(w, "#endif without #if");
            conds.pop_back();
            return;
        }
        for (auto& c : conds)
            if (!c.first) return;
        if (name == "define") {
            size_t k = 0;
            while (k < arg.size() && is_ident_char(arg[k])) ++k;
            std::string macro = arg.substr(0, k);
            if (macro.empty() || !is_ident_start(macro[0])) fail_at(w, "bad #define");
            // Macros with parameters are refused. The body is the rest of the line, tokenized
            // right away, so it can hold only tokens of the resource grammar.
            if (k < arg.size() && arg[k] == '(') fail_at(w, "macros with arguments are not supported");
            Define d;
            tokenize_line(arg.substr(k), w, d.body);
            defines[macro] = std::move(d);
        } else if (name == "undef") {
            defines.erase(arg);
        } else if (name == "include") {
            if (arg.size() < 2 || !((arg.front() == '"' && arg.back() == '"') || (arg.front() == '<' && arg.back() == '>')))
                fail_at(w, "bad #include");
            std::string file = arg.substr(1, arg.size() - 2);
            std::string found;
            // Search order: the including file's folder, then the top script's folder, then the
            // current directory; an empty base uses the name as written. Both the quote and
            // bracket forms search the same way.
            for (const std::string& base : {dir, top_dir, std::string(".")}) {
                fs::path p = base.empty() ? fs::path(file) : fs::path(base) / file;
                std::error_code ec;
                if (fs::is_regular_file(p, ec)) {
                    found = p.string();
                    break;
                }
            }
            if (found.empty()) fail_at(w, "cannot open include file '" + file + "'");
            run(found, w);
        } else if (name == "pragma") {
        } else if (name == "error") {
            fail_at(w, "#error " + arg);
        } else {
            fail_at(w, "unknown directive #" + name);
        }
    }

    long long eval_if(const std::string& expr, const Where& w);
};

// Token reader over the preprocessed stream, expanding defines.
class Reader {
public:
    Reader(std::vector<Token> toks, const std::map<std::string, Define>& defs) : toks_(std::move(toks)), defs_(defs) {}

    const Token& peek() {
        fill();
        // Past the end it returns end_, an End token placed at the last real token's position so
        // messages point there.
        return queue_.empty() ? end_ : queue_.front();
    }
    Token next() {
        fill();
        if (queue_.empty()) return end_;
        Token t = queue_.front();
        queue_.erase(queue_.begin());
        return t;
    }
    bool at_end() { return peek().kind == Tok::End; }
    Where where() {
        const Token& t = peek();
        return t.kind == Tok::End ? last_ : t.where;
    }
    // Lets statement tell a defined id from a bare name without expanding it.
    bool is_defined_ident(const Token& t) const { return t.kind == Tok::Ident && defs_.count(t.text); }

private:
    void fill() {
        int guard = 0;
        while (true) {
            if (queue_.empty()) {
                if (pos_ >= toks_.size()) {
                    end_.where = last_;
                    return;
                }
                queue_.push_back(toks_[pos_++]);
                last_ = queue_.back().where;
            }
            const Token& f = queue_.front();
            auto it = f.kind == Tok::Ident ? defs_.find(f.text) : defs_.end();
            if (it == defs_.end()) return;
            // More than 64 expansions at one position are taken as self-reference: #define A A
            // would otherwise loop here forever.
            if (++guard > 64) fail_at(f.where, "define '" + f.text + "' refers to itself");
            Where w = f.where;
            queue_.erase(queue_.begin());
            std::vector<Token> body = it->second.body;
            // Expanded tokens take the position of the name they replace, so errors point at the
            // use, not at the #define.
            for (auto& b : body) b.where = w;
            queue_.insert(queue_.begin(), body.begin(), body.end());
        }
    }

    std::vector<Token> toks_;
    const std::map<std::string, Define>& defs_;
    std::vector<Token> queue_;
    size_t pos_ = 0;
    Token end_;
    Where last_;
};

// is_long is set when any number in the expression had an L suffix; it decides between 16 and 32
// bits in data.
struct Value {
    uint32_t v = 0;
    bool is_long = false;
};

// Expressions: numbers, ( ), unary - ~ NOT, binary + - | & evaluated left to right.
Value parse_primary(Reader& r) {
    Token t = r.next();
    if (t.kind == Tok::Number) return {t.value, t.is_long};
    // A parenthesized group runs the same left-to-right loop inline and must end with ')'.
    if (t.kind == Tok::Punct && t.text == "(") {
        Value v;
        Value a = parse_primary(r);
        v = a;
        while (r.peek().kind == Tok::Punct && std::string("+-|&").find(r.peek().text) != std::string::npos) {
            char op = r.next().text[0];
            Value b = parse_primary(r);
            v.v = op == '+' ? v.v + b.v : op == '-' ? v.v - b.v : op == '|' ? (v.v | b.v) : (v.v & b.v);
            v.is_long = v.is_long || b.is_long;
        }
        Token close = r.next();
        if (!(close.kind == Tok::Punct && close.text == ")")) fail_at(close.where, "expected ')'");
        return v;
    }
    if (t.kind == Tok::Punct && (t.text == "-" || t.text == "~")) {
        Value v = parse_primary(r);
        v.v = t.text == "-" ? 0u - v.v : ~v.v;
        return v;
    }
    // NOT is a word, not punctuation, and acts like ~.
    if (t.kind == Tok::Ident && t.text == "NOT") {
        Value v = parse_primary(r);
        v.v = ~v.v;
        return v;
    }
    if (t.kind == Tok::End) fail_at(t.where, "unexpected end of file, expected a number");
    // Defined names never get here because Reader expands them, so any identifier left is
    // undefined.
    if (t.kind == Tok::Ident) fail_at(t.where, "undefined name '" + t.text + "'");
    fail_at(t.where, "expected a number");
}

Value parse_expr(Reader& r) {
    Value v = parse_primary(r);
    while (r.peek().kind == Tok::Punct && std::string("+-|&").find(r.peek().text) != std::string::npos) {
        char op = r.next().text[0];
        Value b = parse_primary(r);
        v.v = op == '+' ? v.v + b.v : op == '-' ? v.v - b.v : op == '|' ? (v.v | b.v) : (v.v & b.v);
        v.is_long = v.is_long || b.is_long;
    }
    return v;
}

// defined must be replaced before the Reader sees the tokens, or it would expand the very name
// being tested. Any non-zero 32-bit result counts as true; there are no comparison operators.
long long Preprocessor::eval_if(const std::string& expr, const Where& w) {
    // defined(X) / defined X become 1 or 0 before evaluation.
    std::vector<Token> raw;
    tokenize_line(expr, w, raw);
    std::vector<Token> toks;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i].kind == Tok::Ident && raw[i].text == "defined") {
            size_t k = i + 1;
            bool paren = k < raw.size() && raw[k].text == "(";
            if (paren) ++k;
            if (k >= raw.size() || raw[k].kind != Tok::Ident) fail_at(w, "bad defined()");
            Token t = raw[k];
            t.kind = Tok::Number;
            t.value = defines.count(raw[k].text) ? 1 : 0;
            toks.push_back(t);
            // Resumes after the name, and after one more token when a parenthesis was opened.
            i = k + (paren ? 1 : 0);
            continue;
        }
        toks.push_back(raw[i]);
    }
    Reader r(toks, defines);
    Value v = parse_expr(r);
    if (!r.at_end()) fail_at(w, "bad #if expression");
    return v.v;
}

bool is_punct(const Token& t, const char* p) { return t.kind == Tok::Punct && t.text == p; }
bool is_word(const Token& t, const char* w) { return t.kind == Tok::Ident && t.text == w; }

// Text of a string token: escapes resolved, "" as a quote; narrow strings keep UTF-8 bytes.
std::u16string wide_text(const Token& t) {
    std::u16string out;
    std::string run;
    auto flush = [&] {
        out += to_utf16(run);
        run.clear();
    };
    const std::string& s = t.text;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"' && i + 1 < s.size() && s[i + 1] == '"') {
            run += '"';
            ++i;
            continue;
        }
        if (c != '\\' || i + 1 >= s.size()) {
            run += c;
            continue;
        }
        char e = s[++i];
        char16_t ch = 0;
        switch (e) {
        case 'n': ch = u'\n'; break;
        case 't': ch = u'\t'; break;
        case 'r': ch = u'\r'; break;
        case 'a': ch = 0x07; break;
        case '\\': ch = u'\\'; break;
        case '"': ch = u'"'; break;
        case '\'': ch = u'\''; break;
        case 'x':
        case 'X': {
            unsigned v = 0, n = 0;
            while (n < 4 && i + 1 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1]))) {
                char d = s[++i];
                v = v * 16 + static_cast<unsigned>(d <= '9' ? d - '0' : (d | 0x20) - 'a' + 10);
                ++n;
            }
            if (!n) fail_at(t.where, "bad \\x escape");
            ch = static_cast<char16_t>(v);
            break;
        }
        default:
            if (e >= '0' && e <= '7') {
                unsigned v = static_cast<unsigned>(e - '0'), n = 1;
                while (n < 3 && i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '7') {
                    v = v * 8 + static_cast<unsigned>(s[++i] - '0');
                    ++n;
                }
                ch = static_cast<char16_t>(v);
            } else {
                // An unknown escape such as \q stays as the two characters.
                run += '\\';
                run += e;
                continue;
            }
        }
        flush();
        out += ch;
    }
    flush();
    return out;
}

// The byte form: \x takes at most two hex digits, and octal is cut to a byte, so \777 (511)
// becomes 0xFF.
std::string narrow_text(const Token& t) {
    std::string out;
    const std::string& s = t.text;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"' && i + 1 < s.size() && s[i + 1] == '"') {
            out += '"';
            ++i;
            continue;
        }
        if (c != '\\' || i + 1 >= s.size()) {
            out += c;
            continue;
        }
        char e = s[++i];
        switch (e) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'a': out += '\a'; break;
        case '\\': out += '\\'; break;
        case '"': out += '"'; break;
        case '\'': out += '\''; break;
        case 'x':
        case 'X': {
            unsigned v = 0, n = 0;
            while (n < 2 && i + 1 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1]))) {
                char d = s[++i];
                v = v * 16 + static_cast<unsigned>(d <= '9' ? d - '0' : (d | 0x20) - 'a' + 10);
                ++n;
            }
            if (!n) fail_at(t.where, "bad \\x escape");
            out += static_cast<char>(v);
            break;
        }
        default:
            if (e >= '0' && e <= '7') {
                unsigned v = static_cast<unsigned>(e - '0'), n = 1;
                while (n < 3 && i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '7') {
                    v = v * 8 + static_cast<unsigned>(s[++i] - '0');
                    ++n;
                }
                out += static_cast<char>(v & 0xFF);
            } else {
                out += '\\';
                out += e;
            }
        }
    }
    return out;
}

// Little-endian writers for resource data.
void put16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}
void put32(std::vector<uint8_t>& v, uint32_t x) {
    put16(v, x & 0xFFFF);
    put16(v, x >> 16);
}
// Overwrites a placeholder that put16 wrote earlier.
void set16(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    v[at] = static_cast<uint8_t>(x);
    v[at + 1] = static_cast<uint8_t>(x >> 8);
}

// One node of the version-information tree. value holds its bytes, and value_count is what
// serialize writes into the header: characters for text, bytes otherwise.
struct VNode {
    std::u16string key;
    bool text = false;
    std::vector<uint8_t> value;
    uint32_t value_count = 0;
    std::vector<VNode> children;
};

// Per node: a 16-bit total length, the value count and the text flag, the key in UTF-16 with its
// terminator, padding to 4 bytes, the value, then each child padded to 4 bytes. The length goes in
// last because it covers the children. Example: a leaf keyed "A" with no value takes 6 + 4 = 10
// bytes, padded to 12, so its length is 12.
void serialize(const VNode& n, std::vector<uint8_t>& out, const Where& w) {
    size_t start = out.size();
    put16(out, 0);
    put16(out, n.value_count);
    put16(out, n.text ? 1 : 0);
    for (char16_t c : n.key) put16(out, c);
    put16(out, 0);
    while (out.size() % 4) out.push_back(0);
    out.insert(out.end(), n.value.begin(), n.value.end());
    for (const auto& c : n.children) {
        while (out.size() % 4) out.push_back(0);
        serialize(c, out, w);
    }
    size_t len = out.size() - start;
    // The header fields are 16-bit, so a larger length or count fails.
    if (len > 0xFFFF || n.value_count > 0xFFFF) fail_at(w, "version information too large");
    set16(out, start, static_cast<uint32_t>(len));
}

// Reads statements from the Reader and adds each resource to writer. String tables are only
// gathered per language, and finish writes them, so finish must run after run and before
// writer.build.
class Compiler {
public:
    Compiler(Reader& r, std::string script_dir) : r_(r), dir_(std::move(script_dir)) {}

    void run() {
        while (!r_.at_end()) statement();
    }

    res::Writer writer;

private:
    Reader& r_;
    std::string dir_;
    // A LANGUAGE statement changes this default for later resources; a LANGUAGE option changes
    // only its own resource.
    WORD language_ = 0x0409;
    // Keyed by language and id, so duplicates are caught across several STRINGTABLE blocks of one
    // language.
    std::map<std::pair<WORD, UINT>, Where> strings_seen_;
    std::map<WORD, std::vector<std::pair<UINT, std::u16string>>> strings_;

public:
    void finish() {
        for (const auto& [lang, list] : strings_) res::add_string_table(writer, lang, list);
    }

private:
    // BEGIN and { are interchangeable, as are END and }.
    Token expect_begin() {
        Token t = r_.next();
        if (!(is_word(t, "BEGIN") || is_punct(t, "{")))
            fail_at(t.where, "expected BEGIN" + (t.kind == Tok::End ? std::string(" before the end of file") : ", found '" + t.text + "'"));
        return t;
    }
    bool at_close() {
        const Token& t = r_.peek();
        return is_word(t, "END") || is_punct(t, "}");
    }
    void skip_comma() {
        if (is_punct(r_.peek(), ",")) r_.next();
    }

    // The first number goes in the low 10 bits and the second in the top 6. Example: LANGUAGE 9, 1
    // gives (1 << 10) | 9 = 0x0409, the default above.
    WORD parse_language() {
        Value a = parse_expr(r_);
        Token c = r_.next();
        if (!is_punct(c, ",")) fail_at(c.where, "expected ',' in LANGUAGE");
        Value b = parse_expr(r_);
        if (a.v > 0x3FF || b.v > 0x3F) fail_at(c.where, "bad LANGUAGE");
        return static_cast<WORD>((b.v << 10) | a.v);
    }

    // Options between a resource's type and its body.
    WORD parse_options() {
        WORD lang = language_;
        static const std::set<std::string> memflags{"DISCARDABLE", "MOVEABLE", "FIXED", "PURE", "IMPURE",
                                                    "PRELOAD", "LOADONCALL", "SHARED", "NONSHARED"};
        while (true) {
            const Token& t = r_.peek();
            if (t.kind == Tok::Ident && memflags.count(t.text)) {
                r_.next();
            } else if (is_word(t, "LANGUAGE")) {
                r_.next();
                lang = parse_language();
            } else if (is_word(t, "CHARACTERISTICS") || is_word(t, "VERSION")) {
                r_.next();
                parse_expr(r_);
            } else {
                return lang;
            }
        }
    }

    // Relative names are looked up in the script's folder, then in the current directory; absolute
    // names are used as given. Files over 0x7FFFFFFF bytes are refused.
    std::vector<uint8_t> read_resource_file(const Token& t) {
        if (t.kind != Tok::String) fail_at(t.where, "expected a file name in quotes");
        std::string name = to_utf8(wide_text(t));
        std::error_code ec;
        for (const std::string& base : {dir_, std::string(".")}) {
            fs::path p = base.empty() || fs::path(name).is_absolute() ? fs::path(name) : fs::path(base) / name;
            if (fs::is_regular_file(p, ec)) {
                std::string bytes;
                // A file that is found but cannot be read ends the search, and the cannot-open
                // error follows.
                if (!read_file(p.string(), bytes)) break;
                if (bytes.size() > 0x7FFFFFFF) fail_at(t.where, "file too large: '" + name + "'");
                return std::vector<uint8_t>(bytes.begin(), bytes.end());
            }
        }
        fail_at(t.where, "cannot open '" + name + "'");
    }

    // A raw data block: strings and numbers separated by commas.
    std::vector<uint8_t> parse_data_block() {
        expect_begin();
        std::vector<uint8_t> data;
        while (!at_close()) {
            const Token& t = r_.peek();
            if (t.kind == Tok::End) fail_at(t.where, "missing END");
            if (t.kind == Tok::String) {
                Token s = r_.next();
                if (s.wide) {
                    for (char16_t c : wide_text(s)) put16(data, c);
                } else {
                    std::string b = narrow_text(s);
                    data.insert(data.end(), b.begin(), b.end());
                }
            } else {
                Where w = t.where;
                Value v = parse_expr(r_);
                if (v.is_long) put32(data, v.v);
                else if (v.v > 0xFFFF && (static_cast<int32_t>(v.v) >= 0 || static_cast<int32_t>(v.v) < -32768))
                    fail_at(w, "number does not fit a WORD; add L");
                else put16(data, v.v);
            }
            // Commas between items are optional.
            skip_comma();
        }
        // Consumes the END or }.
        r_.next();
        return data;
    }

    void add(const res::ResId& type, const res::ResId& name, WORD lang, std::vector<uint8_t> data, const Where& w) {
        if (!writer.add(type, name, lang, std::move(data))) fail_at(w, "duplicate resource");
    }

    // Each entry is an id, an optional comma, and one or more adjacent strings that are joined, so
    // 1, "a" "b" stores "ab". Only ids repeated within a language are refused.
    void stringtable() {
        WORD lang = parse_options();
        expect_begin();
        while (!at_close()) {
            const Token& t = r_.peek();
            if (t.kind == Tok::End) fail_at(t.where, "missing END of STRINGTABLE");
            Where w = t.where;
            Value id = parse_expr(r_);
            if (id.v > 0xFFFF) fail_at(w, "string id out of range");
            skip_comma();
            Token s = r_.next();
            if (s.kind != Tok::String) fail_at(s.where, "expected a string");
            std::u16string text = wide_text(s);
            while (r_.peek().kind == Tok::String) text += wide_text(r_.next());
            if (text.size() > 0xFFFF) fail_at(w, "string too long");
            auto key = std::make_pair(lang, id.v);
            if (strings_seen_.count(key)) fail_at(w, "duplicate string id " + std::to_string(id.v));
            strings_seen_[key] = w;
            // Entries stay in source order until finish hands them to res::add_string_table.
            strings_[lang].emplace_back(id.v, std::move(text));
        }
        r_.next();
    }

    // fixed holds the 13 DWORDs of the fixed part, the first two preset; header statements fill
    // slots 2 to 10, and the rest stay 0. Each version packs four 16-bit parts, two per DWORD:
    // FILEVERSION 1,2,3,4 sets slot 2 to 0x00010002 and slot 3 to 0x00030004. Missing parts are 0.
    void versioninfo(const res::ResId& name, const Where& where) {
        WORD lang = parse_options();
        uint32_t fixed[13] = {0xFEEF04BDu, 0x00010000u};
        while (true) {
            const Token& t = r_.peek();
            if (is_word(t, "FILEVERSION") || is_word(t, "PRODUCTVERSION")) {
                bool file = t.text == "FILEVERSION";
                r_.next();
                uint32_t parts[4] = {0, 0, 0, 0};
                for (int i = 0; i < 4; ++i) {
                    Where w = r_.where();
                    Value v = parse_expr(r_);
                    if (v.v > 0xFFFF) fail_at(w, "version part out of range");
                    parts[i] = v.v;
                    if (!is_punct(r_.peek(), ",")) break;
                    r_.next();
                }
                fixed[file ? 2 : 4] = (parts[0] << 16) | parts[1];
                fixed[file ? 3 : 5] = (parts[2] << 16) | parts[3];
            } else if (t.kind == Tok::Ident && (t.text == "FILEFLAGSMASK" || t.text == "FILEFLAGS" || t.text == "FILEOS" ||
                                                t.text == "FILETYPE" || t.text == "FILESUBTYPE")) {
                static const std::map<std::string, int> slot{{"FILEFLAGSMASK", 6}, {"FILEFLAGS", 7}, {"FILEOS", 8},
                                                             {"FILETYPE", 9}, {"FILESUBTYPE", 10}};
                int at = slot.at(r_.next().text);
                fixed[at] = parse_expr(r_).v;
            } else {
                break;
            }
        }
        VNode root;
        root.key = u"VS_VERSION_INFO";
        for (uint32_t f : fixed) put32(root.value, f);
        // 52 is the byte size of the 13 DWORDs.
        root.value_count = 52;
        expect_begin();
        version_children(root);
        std::vector<uint8_t> out;
        serialize(root, out, where);
        add(res::ResId::from_id(16), name, lang, std::move(out), where);
    }

    // BLOCKs nest through recursion. A VALUE takes comma-led items that are either all strings,
    // joined into one null-terminated text counted in characters, or all numbers, each a WORD or
    // with L a DWORD, counted in bytes. Example: VALUE "X", 1, 2L gives 2 + 4 = 6 bytes and a
    // count of 6.
    void version_children(VNode& parent) {
        while (!at_close()) {
            Token t = r_.next();
            if (t.kind == Tok::End) fail_at(t.where, "missing END in VERSIONINFO");
            if (is_word(t, "BLOCK")) {
                Token k = r_.next();
                if (k.kind != Tok::String) fail_at(k.where, "expected a block name in quotes");
                VNode n;
                n.key = wide_text(k);
                n.text = true;
                expect_begin();
                version_children(n);
                parent.children.push_back(std::move(n));
            } else if (is_word(t, "VALUE")) {
                Token k = r_.next();
                if (k.kind != Tok::String) fail_at(k.where, "expected a value name in quotes");
                VNode n;
                n.key = wide_text(k);
                bool any_string = false, any_number = false;
                std::u16string text;
                while (is_punct(r_.peek(), ",")) {
                    r_.next();
                    if (r_.peek().kind == Tok::String) {
                        any_string = true;
                        text += wide_text(r_.next());
                        while (r_.peek().kind == Tok::String) text += wide_text(r_.next());
                    } else {
                        any_number = true;
                        Value v = parse_expr(r_);
                        if (v.is_long) put32(n.value, v.v);
                        else put16(n.value, v.v);
                    }
                }
                if (any_string && any_number) fail_at(k.where, "VALUE mixes text and numbers");
                if (any_string) {
                    n.text = true;
                    n.value.clear();
                    for (char16_t c : text) put16(n.value, c);
                    put16(n.value, 0);
                    n.value_count = static_cast<uint32_t>(text.size() + 1);
                } else {
                    n.value_count = static_cast<uint32_t>(n.value.size());
                }
                parent.children.push_back(std::move(n));
            } else {
                fail_at(t.where, "expected BLOCK or VALUE, found '" + t.text + "'");
            }
        }
        r_.next();
    }

    // STRINGTABLE and LANGUAGE stand alone; anything else is a name and then a type. A bare
    // identifier that is not a define becomes a text name, as does a quoted string; a number, an
    // expression or a defined name must give an id from 1 to 65535.
    void statement() {
        Token first = r_.peek();
        if (is_word(first, "STRINGTABLE")) {
            r_.next();
            stringtable();
            return;
        }
        if (is_word(first, "LANGUAGE")) {
            r_.next();
            language_ = parse_language();
            return;
        }
        // name TYPE ...
        res::ResId name;
        Where where = first.where;
        if (first.kind == Tok::Ident && !r_.is_defined_ident(first)) {
            static const std::set<std::string> keywords{"DIALOG", "DIALOGEX", "MENU", "MENUEX", "ACCELERATORS",
                                                        "RCDATA", "BITMAP", "ICON", "VERSIONINFO", "BEGIN", "END"};
            // A keyword in the name position means the name was left out.
            if (keywords.count(first.text)) fail_at(where, "expected a resource id before '" + first.text + "'");
            r_.next();
            name = res::ResId::from_name(to_utf16(first.text));
        } else if (first.kind == Tok::String) {
            r_.next();
            name = res::ResId::from_name(wide_text(first));
        } else if (first.kind == Tok::Number || first.kind == Tok::Punct || r_.is_defined_ident(first)) {
            Value v = parse_expr(r_);
            if (v.v == 0 || v.v > 0xFFFF) fail_at(where, "resource id out of range");
            name = res::ResId::from_id(static_cast<WORD>(v.v));
        } else {
            fail_at(where, "unexpected '" + first.text + "'");
        }
        Token type = r_.next();
        if (type.kind == Tok::End) fail_at(type.where, "unexpected end of file after a resource id");
        // A numeric type takes its data in the same forms as RCDATA, either a file or a data
        // block; RCDATA itself uses type 10.
        if (is_word(type, "RCDATA") || type.kind == Tok::Number) {
            WORD id = type.kind == Tok::Number ? static_cast<WORD>(type.value) : 10;
            if (type.kind == Tok::Number && (type.value == 0 || type.value > 0xFFFF))
                fail_at(type.where, "resource type out of range");
            WORD lang = parse_options();
            const Token& body = r_.peek();
            std::vector<uint8_t> data =
                body.kind == Tok::String ? read_resource_file(r_.next()) : parse_data_block();
            add(res::ResId::from_id(id), name, lang, std::move(data), where);
        } else if (is_word(type, "BITMAP")) {
            WORD lang = parse_options();
            Token f = r_.next();
            std::vector<uint8_t> data = read_resource_file(f);
            if (data.size() < 14 || data[0] != 'B' || data[1] != 'M') fail_at(f.where, "not a bitmap file");
            // The 14-byte file header is dropped, so the stored resource starts right after it.
            data.erase(data.begin(), data.begin() + 14);
            add(res::ResId::from_id(2), name, lang, std::move(data), where);
        } else if (is_word(type, "ICON")) {
            WORD lang = parse_options();
            Token f = r_.next();
            std::vector<uint8_t> data = read_resource_file(f);
            // Only the icon header is checked: bytes 0, 1 and 3 are zero and byte 2 is 1. The file
            // is stored whole under type 3.
            if (data.size() < 6 || data[0] || data[1] || data[2] != 1 || data[3]) fail_at(f.where, "not an icon file");
            add(res::ResId::from_id(3), name, lang, std::move(data), where);
        } else if (is_word(type, "VERSIONINFO")) {
            versioninfo(name, where);
        } else if (type.kind == Tok::Ident) {
            fail_at(type.where, "unsupported resource statement '" + type.text + "'");
        } else {
            fail_at(type.where, "expected a resource type, found '" + type.text + "'");
        }
    }
};

}  // namespace

// Preprocesses the script with RC_INVOKED and a fixed set of numeric names predefined, compiles
// it, builds the container and writes it through a .tmp file that is renamed over out_path. A
// failure leaves any earlier output untouched. Every error returns false with the message in
// error.
bool compile(const std::string& rc_path, const std::string& out_path, std::string& error) {
    error.clear();
    try {
        Preprocessor pp;
        std::string dir = fs::path(rc_path).parent_path().string();
        pp.top_dir = dir;
        pp.defines["RC_INVOKED"] = Define{};
        for (const auto& [k, v] : std::initializer_list<std::pair<const char*, uint32_t>>{
                 {"VS_VERSION_INFO", 1}, {"RT_MANIFEST", 24}, {"VS_FFI_FILEFLAGSMASK", 0x3F}, {"VS_FF_DEBUG", 1},
                 {"VS_FF_PRERELEASE", 2}, {"VOS_NT_WINDOWS32", 0x40004}, {"VOS__WINDOWS32", 4}, {"VFT_APP", 1},
                 {"VFT_DLL", 2}, {"VFT_DRV", 3}, {"VFT2_UNKNOWN", 0}, {"VFT2_DRV_PRINTER", 1}, {"LANG_NEUTRAL", 0},
                 {"LANG_ENGLISH", 9}, {"SUBLANG_NEUTRAL", 0}, {"SUBLANG_DEFAULT", 1}, {"SUBLANG_ENGLISH_US", 1}}) {
            Token t;
            t.kind = Tok::Number;
            t.value = v;
            t.text = std::to_string(v);
            pp.defines[k] = Define{{t}};
        }
        pp.run(rc_path, Where{});
        // The Reader gets the final define table, so defines expand as they stand after all
        // includes.
        Reader reader(std::move(pp.tokens), pp.defines);
        Compiler c(reader, dir);
        c.run();
        c.finish();
        std::vector<uint8_t> bytes = c.writer.build();
        std::string tmp = out_path + ".tmp";
        {
            std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
            if (!out) throw Failure{out_path + ": cannot write"};
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            if (!out.flush()) throw Failure{out_path + ": cannot write"};
        }
        std::error_code ec;
        fs::rename(tmp, out_path, ec);
        if (ec) {
            // The .tmp file is removed when the rename fails, so no partial output is left behind.
            fs::remove(tmp, ec);
            throw Failure{out_path + ": cannot write"};
        }
        return true;
    } catch (const Failure& f) {
        error = f.message;
        return false;
    } catch (const std::exception& e) {
        error = rc_path + ": " + e.what();
        return false;
    }
}

}  // namespace prt::rescomp
