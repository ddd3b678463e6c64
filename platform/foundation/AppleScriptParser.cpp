// Lexer and recursive-descent parser of the AppleScript subset.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <set>
#include <sstream>

#include "platform/foundation/AppleScriptSyntax.h"

namespace platform::foundation::syntax {
namespace {

// One lexical unit. An ordinal such as 3rd keeps its number in integer, and range covers the bytes
// from begin up to but not including end.
struct Token {
  enum class Kind { word, integer, real, string, ordinal, symbol, newline, end };
  Kind kind = Kind::end;
  std::string text;  // words lower case; strings unescaped; symbols as written
  std::int64_t integer = 0;
  double real = 0;
  SourceRange range;
};

// What the lexer and the parser throw for a bad script. It ends the whole compilation, so no code
// here recovers from it or repairs parser state on the way out.
struct Failure {
  CompileError error;
};

[[noreturn]] void fail(std::string message, SourceRange range) {
  throw Failure{CompileError{std::move(message), range}};
}

// Both signs take several bytes in UTF-8, so they are matched as strings rather than as a single
// char.
constexpr std::string_view notEqualSign = "\u2260";
constexpr std::string_view continuationSign = "\u00ac";

class Lexer {
 public:
  explicit Lexer(const std::string& source) : source_(source) {}

  // The list always ends with an end token, which peek() relies on to stay inside the vector. A
  // \r\n pair gives two newline tokens in next() and becomes one here.
  std::vector<Token> tokens() {
    std::vector<Token> out;
    while (true) {
      Token token = next();
      // Collapse blank lines: a statement ends at the first line break.
      if (token.kind == Token::Kind::newline && !out.empty() &&
          out.back().kind == Token::Kind::newline)
        continue;
      out.push_back(token);
      if (token.kind == Token::Kind::end) return out;
    }
  }

 private:
  bool startsWith(std::string_view text) const {
    return source_.compare(pos_, text.size(), text) == 0;
  }

  // Line breaks outside a block comment are left alone because they end statements, unless a
  // continuation sign comes before them.
  void skipBlanksAndComments() {
    while (pos_ < source_.size()) {
      char c = source_[pos_];
      if (c == ' ' || c == '\t') {
        ++pos_;
      } else if (startsWith(continuationSign)) {
        // ¬ continues the statement on the next line.
        pos_ += continuationSign.size();
        while (pos_ < source_.size() && (source_[pos_] == ' ' || source_[pos_] == '\t')) ++pos_;
        // Takes one break, written as \r, \n or \r\n. A second break after it is kept and ends the
        // statement.
        if (pos_ < source_.size() && source_[pos_] == '\r') ++pos_;
        if (pos_ < source_.size() && source_[pos_] == '\n') ++pos_;
      } else if (startsWith("--") || c == '#') {
        while (pos_ < source_.size() && source_[pos_] != '\n' && source_[pos_] != '\r') ++pos_;
      } else if (startsWith("(*")) {
        std::size_t start = pos_;
        int depth = 0;
        while (pos_ < source_.size()) {
          // Block comments nest: in (* a (* b *) c *) the depth goes 1, 2, 1, 0, and only the last
          // sign closes the comment.
          if (startsWith("(*")) {
            ++depth;
            pos_ += 2;
          } else if (startsWith("*)")) {
            pos_ += 2;
            if (--depth == 0) break;
          } else {
            ++pos_;
          }
        }
        // Depth is still above 0 only when the source ran out inside the comment.
        if (depth != 0) fail("Expected \u201c*)\u201d but found end of script.", {start, pos_});
      } else {
        return;
      }
    }
  }

  Token next() {
    skipBlanksAndComments();
    Token token;
    token.range.begin = pos_;
    if (pos_ >= source_.size()) {
      token.kind = Token::Kind::end;
      token.range.end = pos_;
      return token;
    }
    char c = source_[pos_];
    if (c == '\n' || c == '\r') {
      ++pos_;
      token.kind = Token::Kind::newline;
    } else if (c == '"') {
      lexString(token);
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      lexNumber(token);
    } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      // Words are turned to lower case here, so keywords, application terms and variable names
      // ignore case in the rest of the parser.
      std::size_t start = pos_;
      while (pos_ < source_.size() &&
             (std::isalnum(static_cast<unsigned char>(source_[pos_])) || source_[pos_] == '_'))
        ++pos_;
      token.kind = Token::Kind::word;
      token.text = source_.substr(start, pos_ - start);
      std::transform(token.text.begin(), token.text.end(), token.text.begin(),
                     [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    } else if (std::string_view("(){},:=-&").find(c) != std::string_view::npos) {
      ++pos_;
      token.kind = Token::Kind::symbol;
      token.text = std::string(1, c);
    } else if (startsWith(notEqualSign)) {
      pos_ += notEqualSign.size();
      token.kind = Token::Kind::symbol;
      token.text = std::string(notEqualSign);
    } else {
      fail("Unknown token.", {pos_, pos_ + 1});
    }
    token.range.end = pos_;
    return token;
  }

  void lexString(Token& token) {
    // start keeps the place of the opening quote for the error range. Line breaks are ordinary
    // characters inside a string.
    std::size_t start = pos_++;
    std::string text;
    while (true) {
      if (pos_ >= source_.size())
        fail("Expected \u201c\"\u201d but found end of script.", {start, pos_});
      char c = source_[pos_++];
      if (c == '"') break;
      if (c == '\\') {
        // A backslash as the last character goes back to the top of the loop, where the check for
        // the end of the source reports the open string.
        if (pos_ >= source_.size()) continue;
        char escaped = source_[pos_++];
        switch (escaped) {
          case 'n':
            text += '\n';
            break;
          case 't':
            text += '\t';
            break;
          case 'r':
            text += '\r';
            break;
          case '"':
            text += '"';
            break;
          case '\\':
            text += '\\';
            break;
          default:
            fail("Expected \u201c\"\u201d but found unknown token.", {pos_ - 2, pos_});
        }
      } else {
        text += c;
      }
    }
    token.kind = Token::Kind::string;
    token.text = std::move(text);
  }

  // Tries the ordinal first, then a fraction, then an exponent, and last refuses a letter glued to
  // the number.
  void lexNumber(Token& token) {
    std::size_t start = pos_;
    auto digits = [&] {
      while (pos_ < source_.size() && std::isdigit(static_cast<unsigned char>(source_[pos_])))
        ++pos_;
    };
    digits();
    // 1st, 2nd, 3rd, 4th: an ordinal.
    for (std::string_view suffix : {"st", "nd", "rd", "th"}) {
      // The suffix must end the word: 4th is an ordinal, while 4thx goes on and fails at the
      // letter check below.
      if (startsWith(suffix) && (pos_ + 2 >= source_.size() ||
                                 !std::isalnum(static_cast<unsigned char>(source_[pos_ + 2])))) {
        std::from_chars(source_.data() + start, source_.data() + pos_, token.integer);
        pos_ += 2;
        token.kind = Token::Kind::ordinal;
        return;
      }
    }
    bool isReal = false;
    // A point belongs to the number only when a digit follows: 1.5 is a real, but in 1. the point
    // is left for the next token.
    if (pos_ + 1 < source_.size() && source_[pos_] == '.' &&
        std::isdigit(static_cast<unsigned char>(source_[pos_ + 1]))) {
      isReal = true;
      ++pos_;
      digits();
    }
    if (pos_ < source_.size() && (source_[pos_] == 'e' || source_[pos_] == 'E')) {
      // An exponent needs a digit, so the position is saved before e is read. For 2e+ it is
      // restored to the e, which the letter check below then refuses.
      std::size_t save = pos_++;
      if (pos_ < source_.size() && (source_[pos_] == '+' || source_[pos_] == '-')) ++pos_;
      if (pos_ < source_.size() && std::isdigit(static_cast<unsigned char>(source_[pos_]))) {
        isReal = true;
        digits();
      } else {
        pos_ = save;
      }
    }
    if (pos_ < source_.size() &&
        (std::isalpha(static_cast<unsigned char>(source_[pos_])) || source_[pos_] == '_'))
      fail("Expected end of line, etc. but found identifier.", {start, pos_ + 1});
    std::string text = source_.substr(start, pos_ - start);
    if (isReal) {
      token.kind = Token::Kind::real;
      std::istringstream in(text);
      // The classic locale keeps the point as decimal separator whatever the program's global
      // locale is.
      in.imbue(std::locale::classic());
      in >> token.real;
    } else {
      token.kind = Token::Kind::integer;
      // text holds only digits, so being out of range is the one possible failure:
      // 9223372036854775807 stays an integer, and 9223372036854775808 becomes a real.
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), token.integer);
      if (ec != std::errc()) {
        // Beyond the integer range AppleScript turns a literal into a real.
        token.kind = Token::Kind::real;
        token.real = std::stod(text);
      }
    }
  }

  const std::string& source_;
  std::size_t pos_ = 0;
};

// These words can't name variables. describe() also uses the set to show a keyword in quotes and
// to call other words identifiers.
const std::set<std::string, std::less<>> reservedWords = {
    "set",    "to",          "tell",   "end",   "try",     "on",        "error",  "return",
    "if",     "then",        "else",   "of",    "in",      "whose",     "where",  "is",
    "not",    "the",         "get",    "make",  "new",     "at",        "with",   "properties",
    "exists", "application", "true",   "false", "missing", "it",        "every",  "first",
    "second", "third",       "fourth", "fifth", "sixth",   "seventh",   "eighth", "ninth",
    "tenth",  "last",        "delete", "and",   "or",      "beginning", "equal",  "equals",
    "my",     "its"};

// The order carries the meaning: the index plus 1 is the ordinal.
const std::array<std::string_view, 10> ordinalWords = {
    "first", "second", "third", "fourth", "fifth", "sixth", "seventh", "eighth", "ninth", "tenth"};

// Terms are matched token by token, so ui element has to become the two words ui and element.
std::vector<std::string> splitWords(const std::string& term) {
  std::vector<std::string> words;
  std::istringstream in(term);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// Recursive descent, roughly one method per level: a statement holds expressions, an expression is
// a comparison of references, a reference is a chain with an optional whose, and a chain links
// terms with of. Which words are classes, properties or commands depends on the tell block being
// parsed, so the parser keeps a stack of dictionaries as it goes.
class Parser {
 public:
  Parser(const std::string& source, std::vector<Token> tokens)
      : source_(source), tokens_(std::move(tokens)) {
    // An empty dictionary at the bottom keeps terminology_.back() valid outside tell blocks, where
    // no word is an application term.
    terminology_.push_back({});
  }

  std::shared_ptr<const Script> parseScript() {
    auto script = std::make_shared<Script>();
    script->statements = parseBlock();
    // parseBlock() also stops at end, else and on error. At the top level no open block owns them,
    // so a stray one is refused here.
    if (!at(Token::Kind::end)) unexpected("end of script");
    return script;
  }

 private:
  // Each nested statement, term or "of" link costs one level; past the
  // limit the script is refused instead of exhausting the stack (here, in
  // the interpreter or in destroying the tree).
  static constexpr int maximumDepth = 400;
  // Holds one level for as long as the parsing method that declares it runs, and gives it back on
  // each way out.
  class Nesting {
   public:
    explicit Nesting(Parser& parser) : parser_(parser) {
      // When this throws, the destructor does not run and this level is not given back. No later
      // check reads the count, because the failure ends the parse.
      if (++parser_.depth_ > maximumDepth) {
        fail("The script is nested too deeply.", parser_.peek().range);
      }
    }
    ~Nesting() { --parser_.depth_; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;

   private:
    Parser& parser_;
  };

  enum class TermKind { none, className, property, command };
  // words is the number of tokens the term covers. matchTerm() consumes nothing; the caller adds
  // words to pos_ once it accepts the match.
  struct Match {
    TermKind kind = TermKind::none;
    std::string term;
    std::size_t words = 0;
  };
  // Parallel lists: classes[i] holds the split words of classNames[i], and likewise for properties
  // and commands.
  struct Dictionary {
    std::vector<std::vector<std::string>> classes, properties, commands;
    std::vector<std::string> classNames, propertyNames, commandNames;
  };

  // -- tokens -----------------------------------------------------------
  const Token& peek(std::size_t ahead = 0) const {
    // Past the end this keeps answering the end token, so lookahead needs no bounds check. The
    // reference stays valid while pos_ moves, because tokens_ does not change after construction.
    return tokens_[std::min(pos_ + ahead, tokens_.size() - 1)];
  }
  bool at(Token::Kind kind) const { return peek().kind == kind; }
  bool atWord(std::string_view word, std::size_t ahead = 0) const {
    return peek(ahead).kind == Token::Kind::word && peek(ahead).text == word;
  }
  bool atSymbol(std::string_view symbol) const {
    return peek().kind == Token::Kind::symbol && peek().text == symbol;
  }
  const Token& advance() { return tokens_[std::min(pos_++, tokens_.size() - 1)]; }
  bool acceptWord(std::string_view word) {
    if (!atWord(word)) return false;
    ++pos_;
    return true;
  }
  bool acceptSymbol(std::string_view symbol) {
    if (!atSymbol(symbol)) return false;
    ++pos_;
    return true;
  }

  std::string describe(const Token& token) const {
    switch (token.kind) {
      case Token::Kind::end:
        return "end of script";
      case Token::Kind::newline:
        return "end of line";
      case Token::Kind::string:
        return "\u201c\"\u201d";
      case Token::Kind::integer:
      case Token::Kind::real:
        return "number";
      case Token::Kind::ordinal:
        return "ordinal";
      case Token::Kind::symbol:
        return "\u201c" + token.text + "\u201d";
      case Token::Kind::word:
        return reservedWords.count(token.text) ? "\u201c" + token.text + "\u201d" : "identifier";
    }
    return "token";
  }
  // Describes the current token, so it has to be called before the offending token is consumed.
  [[noreturn]] void unexpected(const std::string& expected) const {
    fail(fmt::format("Expected {} but found {}.", expected, describe(peek())), peek().range);
  }
  void expectWord(std::string_view word) {
    if (!acceptWord(word)) unexpected(fmt::format("\u201c{}\u201d", word));
  }
  void expectLineEnd() {
    // The end of the script counts as a line end but is not consumed, so the last line needs no
    // break.
    if (at(Token::Kind::newline)) {
      ++pos_;
    } else if (!at(Token::Kind::end)) {
      unexpected("end of line");
    }
  }
  void skipNewlines() {
    while (at(Token::Kind::newline)) ++pos_;
  }
  // Ends a node's range at its last token, leaving out blanks and comments that follow.
  std::size_t previousEnd() const { return pos_ == 0 ? 0 : tokens_[pos_ - 1].range.end; }

  template <typename Node>
  ExprPtr makeExpr(Node node, std::size_t begin) const {
    // Build the node after its last token is consumed: the range runs from begin to the end of the
    // previous token.
    auto expr = std::make_unique<Expr>();
    expr->node = std::move(node);
    expr->range = {begin, previousEnd()};
    return expr;
  }
  template <typename Node>
  std::unique_ptr<Stmt> makeStmt(Node node, std::size_t begin) const {
    auto stmt = std::make_unique<Stmt>();
    stmt->node = std::move(node);
    stmt->range = {begin, previousEnd()};
    return stmt;
  }

  // -- terminology --------------------------------------------------------
  static Dictionary dictionaryOf(const std::string& applicationName) {
    Dictionary dictionary;
    auto application = scriptableApplication(applicationName);
    // An unknown application is no compile error. Its block is parsed with an empty dictionary,
    // and the interpreter raises applicationNotRunning if the application is still missing when
    // the target is evaluated.
    if (!application) return dictionary;
    ScriptTerminology terms = application->terminology();
    for (const auto& name : terms.classes) {
      dictionary.classes.push_back(splitWords(name));
      dictionary.classNames.push_back(name);
    }
    for (const auto& name : terms.properties) {
      dictionary.properties.push_back(splitWords(name));
      dictionary.propertyNames.push_back(name);
    }
    for (const auto& name : terms.commands) {
      dictionary.commands.push_back(splitWords(name));
      dictionary.commandNames.push_back(name);
    }
    return dictionary;
  }

  // The longest term of the innermost application's dictionary at the
  // current token; a class wins a tie.
  Match matchTerm() const {
    Match best;
    // Only the innermost dictionary counts: inside a tell to a second application, the terms of
    // the first are not seen.
    const Dictionary& dictionary = terminology_.back();
    auto consider = [&](const std::vector<std::vector<std::string>>& terms,
                        const std::vector<std::string>& names, TermKind kind) {
      for (std::size_t i = 0; i < terms.size(); ++i) {
        const auto& words = terms[i];
        bool matches = !words.empty();
        for (std::size_t w = 0; matches && w < words.size(); ++w) matches = atWord(words[w], w);
        // Strictly longer wins, so two words beat one. On equal length the earlier match stays, in
        // the order classes, properties, commands.
        if (matches && words.size() > best.words) best = {kind, names[i], words.size()};
      }
    };
    consider(dictionary.classes, dictionary.classNames, TermKind::className);
    consider(dictionary.properties, dictionary.propertyNames, TermKind::property);
    consider(dictionary.commands, dictionary.commandNames, TermKind::command);
    return best;
  }

  // -- statements -----------------------------------------------------------
  bool atBlockEnd() const {
    // on alone does not end a block; it takes on error. The closing word is left for the caller,
    // which knows whether it fits.
    return at(Token::Kind::end) || atWord("end") || atWord("else") ||
           (atWord("on") && atWord("error", 1));
  }

  Block parseBlock() {
    Block block;
    skipNewlines();
    while (!atBlockEnd()) {
      block.push_back(parseStatement(false));
      expectLineEnd();
      skipNewlines();
    }
    return block;
  }

  // The word after end is optional. A wrong one, such as end if for a tell, is left over and
  // refused by expectLineEnd().
  void parseEnd(std::string_view word) {
    expectWord("end");
    acceptWord(word);
  }

  // inlineOnly is set for the statement after to or then, which must fit on that line, so the
  // block forms are refused. Keywords are tried first, then the application's commands, and what
  // remains is read as an expression.
  std::unique_ptr<Stmt> parseStatement(bool inlineOnly) {
    Nesting nesting(*this);
    std::size_t begin = peek().range.begin;
    if (acceptWord("set")) {
      ExprPtr target = parseChain(false);
      bool assignable = std::holds_alternative<Variable>(target->node) ||
                        std::holds_alternative<PropertyExpr>(target->node);
      if (!assignable) fail("Can't set this: a variable or a property is needed.", target->range);
      expectWord("to");
      ExprPtr value = parseExpression();
      return makeStmt(SetStmt{std::move(target), std::move(value)}, begin);
    }
    if (acceptWord("tell")) {
      ExprPtr target = parseExpression();
      bool pushed = false;
      // Only a tell aimed directly at an application changes the dictionary; a nested tell to one
      // of its objects keeps the current one. The push comes before the body because its words are
      // read with the new terms.
      if (auto* application = std::get_if<ApplicationExpr>(&target->node)) {
        terminology_.push_back(dictionaryOf(application->name));
        pushed = true;
      }
      TellStmt tell{std::move(target), {}};
      if (acceptWord("to")) {
        tell.body.push_back(parseStatement(true));
      } else {
        if (inlineOnly) unexpected("\u201cto\u201d");
        if (!at(Token::Kind::newline)) unexpected("end of line");
        tell.body = parseBlock();
        parseEnd("tell");
      }
      if (pushed) terminology_.pop_back();
      return makeStmt(std::move(tell), begin);
    }
    // The word is tested without consuming it so that unexpected() names try itself in the error.
    if (atWord("try")) {
      if (inlineOnly) unexpected("a simple statement");
      ++pos_;
      TryStmt statement;
      if (!at(Token::Kind::newline)) unexpected("end of line");
      statement.body = parseBlock();
      if (acceptWord("on")) {
        expectWord("error");
        statement.hasHandler = true;
        // The variable is optional. A reserved word or an application term is not taken as its
        // name, and the line end check below then refuses it.
        if (peek().kind == Token::Kind::word && !reservedWords.count(peek().text) &&
            matchTerm().kind == TermKind::none)
          statement.errorVariable = advance().text;
        if (!at(Token::Kind::newline)) unexpected("end of line");
        statement.handler = parseBlock();
      }
      parseEnd("try");
      return makeStmt(std::move(statement), begin);
    }
    if (acceptWord("if")) {
      IfStmt statement;
      statement.condition = parseExpression();
      expectWord("then");
      // With a statement on the same line the if is complete: it takes neither else nor end if.
      if (!at(Token::Kind::newline)) {
        statement.thenBlock.push_back(parseStatement(true));
        return makeStmt(std::move(statement), begin);
      }
      if (inlineOnly) unexpected("a simple statement");
      statement.thenBlock = parseBlock();
      if (acceptWord("else")) {
        // else must stand alone on its line, so else if is refused; a nested if goes inside the
        // else block.
        if (!at(Token::Kind::newline)) unexpected("end of line");
        statement.elseBlock = parseBlock();
      }
      parseEnd("if");
      return makeStmt(std::move(statement), begin);
    }
    if (acceptWord("return")) {
      ExprPtr value;
      // A bare return leaves value null, and the interpreter then answers missing value.
      if (!at(Token::Kind::newline) && !at(Token::Kind::end) && !atBlockEnd())
        value = parseExpression();
      return makeStmt(ReturnStmt{std::move(value)}, begin);
    }
    if (acceptWord("get")) return makeStmt(ExprStmt{parseExpression()}, begin);
    if (acceptWord("delete")) return makeStmt(CommandStmt{"delete", parseExpression()}, begin);
    if (acceptWord("make")) return parseMake(begin);
    Match match = matchTerm();
    // A command needs an operand after it. If the longest match is a class or a property, the line
    // is read as an expression instead.
    if (match.kind == TermKind::command) {
      pos_ += match.words;
      return makeStmt(CommandStmt{match.term, parseExpression()}, begin);
    }
    return makeStmt(ExprStmt{parseExpression()}, begin);
  }

  std::unique_ptr<Stmt> parseMake(std::size_t begin) {
    acceptWord("new");
    Match match = matchTerm();
    if (match.kind != TermKind::className) unexpected("class name");
    pos_ += match.words;
    MakeStmt statement{match.term, nullptr, nullptr};
    expectWord("at");
    if (!acceptWord("end") && !acceptWord("beginning")) unexpected("\u201cend\u201d");
    if (acceptWord("of")) statement.container = parseChain(false);
    if (acceptWord("with")) {
      expectWord("properties");
      // The record must be written out here; a variable that holds a record is refused. The
      // interpreter calls record() on the value without a further check.
      statement.properties = parseTerm(false);
      if (!std::holds_alternative<RecordExpr>(statement.properties->node))
        fail("Expected record but found other value.", statement.properties->range);
    }
    return makeStmt(std::move(statement), begin);
  }

  // -- expressions -----------------------------------------------------------
  ExprPtr parseExpression() { return parseComparison(false); }

  ExprPtr parseComparison(bool inTest) {
    std::size_t begin = peek().range.begin;
    ExprPtr left = parseReference(inTest);
    bool negated = false;
    // is, is equal to, equals and = mean the same, and not after is negates the test. Only one
    // comparison is read, so a is b is c leaves the second is unread.
    if (acceptWord("is")) {
      negated = acceptWord("not");
      if (acceptWord("equal")) expectWord("to");
    } else if (acceptWord("equals") || acceptSymbol("=")) {
    } else if (acceptSymbol(std::string(notEqualSign))) {
      negated = true;
    } else {
      return left;
    }
    ExprPtr right = parseReference(inTest);
    return makeExpr(ComparisonExpr{negated, std::move(left), std::move(right)}, begin);
  }

  ExprPtr parseReference(bool inTest) {
    std::size_t begin = peek().range.begin;
    ExprPtr chain = parseChain(inTest);
    if (atWord("whose") || atWord("where")) {
      // The test filters the first element of the chain: in `name of 1st
      // knob of box 1 whose ...` it picks among the knobs of box 1.
      ElementExpr* element = nullptr;
      // Walks through the containers of leading properties and stops at the first element. Another
      // kind of term on the way ends the walk with element still null.
      for (Expr* link = chain.get(); link && !element;) {
        element = std::get_if<ElementExpr>(&link->node);
        auto* property = std::get_if<PropertyExpr>(&link->node);
        link = property ? property->container.get() : nullptr;
      }
      // An element holds one test, so a second whose on it is refused too.
      if (!element || element->test)
        fail("Only elements can be filtered with \u201cwhose\u201d.", peek().range);
      ++pos_;
      std::size_t testBegin = peek().range.begin;
      element->test = parseComparison(true);
      // Kept as written in the source, because the interpreter adds it to its error messages after
      // whose.
      element->testText = source_.substr(testBegin, previousEnd() - testBegin);
      chain->range = {begin, previousEnd()};
    }
    return chain;
  }

  // term [of chain]
  ExprPtr parseChain(bool inTest) {
    Nesting nesting(*this);
    // The chain recurses to the right: in a of b of c, a gets b as container and b gets c.
    std::size_t begin = peek().range.begin;
    ExprPtr term = parseTerm(inTest);
    ExprPtr* container = nullptr;
    // Only elements and properties have a container slot. For other terms container stays null,
    // and an of after them is an error.
    if (auto* element = std::get_if<ElementExpr>(&term->node)) container = &element->container;
    if (auto* property = std::get_if<PropertyExpr>(&term->node)) container = &property->container;
    if (atWord("of") || atWord("in")) {
      if (!container) fail("Expected end of line, etc. but found \u201cof\u201d.", peek().range);
      ++pos_;
      *container = parseChain(inTest);
      term->range = {begin, previousEnd()};
    }
    return term;
  }

  bool startsTerm() const {
    switch (peek().kind) {
      case Token::Kind::word:
        return !reservedWords.count(peek().text) || atWord("the") || atWord("it") ||
               atWord("application") || atWord("true") || atWord("false") || atWord("missing");
      case Token::Kind::string:
      case Token::Kind::integer:
      case Token::Kind::real:
      case Token::Kind::ordinal:
        return true;
      case Token::Kind::symbol:
        return atSymbol("(") || atSymbol("{") || atSymbol("-");
      default:
        return false;
    }
  }

  ExprPtr parseTerm(bool inTest) {
    Nesting nesting(*this);
    std::size_t begin = peek().range.begin;
    const Token& token = peek();
    if (acceptWord("the")) return parseTerm(inTest);
    if (acceptSymbol("(")) {
      ExprPtr inner = parseComparison(inTest);
      if (!acceptSymbol(")")) unexpected("\u201c)\u201d");
      inner->range = {begin, previousEnd()};
      return inner;
    }
    if (acceptSymbol("-")) {
      const Token& number = peek();
      // A minus is only the sign of a number literal; there is no subtraction. Literals come from
      // the lexer without a sign, so even the largest, 9223372036854775807, stays in range when
      // negated.
      if (number.kind == Token::Kind::integer) {
        ++pos_;
        return makeExpr(Literal{ScriptValue(-number.integer)}, begin);
      }
      if (number.kind == Token::Kind::real) {
        ++pos_;
        return makeExpr(Literal{ScriptValue(-number.real)}, begin);
      }
      unexpected("number");
    }
    switch (token.kind) {
      case Token::Kind::string:
        ++pos_;
        return makeExpr(Literal{ScriptValue(token.text)}, begin);
      case Token::Kind::integer:
        ++pos_;
        return makeExpr(Literal{ScriptValue(token.integer)}, begin);
      case Token::Kind::real:
        ++pos_;
        return makeExpr(Literal{ScriptValue(token.real)}, begin);
      case Token::Kind::ordinal:
        ++pos_;
        return parseElement(ElementExpr::Selector::ordinal, token.integer, begin, inTest);
      default:
        break;
    }
    if (atSymbol("{")) return parseListOrRecord(begin, inTest);
    if (acceptWord("true")) return makeExpr(Literal{ScriptValue(true)}, begin);
    if (acceptWord("false")) return makeExpr(Literal{ScriptValue(false)}, begin);
    if (acceptWord("missing")) {
      expectWord("value");
      return makeExpr(Literal{ScriptValue()}, begin);
    }
    if (acceptWord("it")) return makeExpr(ItExpr{}, begin);
    if (acceptWord("application")) {
      if (peek().kind != Token::Kind::string) unexpected("application name");
      std::string name = advance().text;
      return makeExpr(ApplicationExpr{name}, begin);
    }
    if (acceptWord("exists")) {
      ExprPtr operand;
      // With no term after it, as in tell window 1 to exists, the operand stays null and the
      // interpreter asks about the told object.
      if (startsTerm()) operand = parseChain(inTest);
      return makeExpr(ExistsExpr{std::move(operand)}, begin);
    }
    if (acceptWord("every")) return parseElement(ElementExpr::Selector::every, 0, begin, inTest);
    if (acceptWord("last")) return parseElement(ElementExpr::Selector::last, 0, begin, inTest);
    // third sits at index 2 and so gives ordinal 3.
    for (std::size_t i = 0; i < ordinalWords.size(); ++i)
      if (acceptWord(ordinalWords[i]))
        return parseElement(ElementExpr::Selector::ordinal, static_cast<std::int64_t>(i + 1), begin,
                            inTest);
    // Application terms come before variables: inside a tell, a word that is a property there
    // can't be read as a variable.
    Match match = matchTerm();
    if (match.kind == TermKind::className) {
      pos_ += match.words;
      ElementExpr element;
      element.className = match.term;
      element.key = parseKey(inTest);
      return makeExpr(std::move(element), begin);
    }
    if (match.kind == TermKind::property) {
      pos_ += match.words;
      // The container stays null here. parseChain() fills it when of follows, and otherwise the
      // interpreter uses its implicit container.
      return makeExpr(PropertyExpr{match.term, nullptr}, begin);
    }
    if (token.kind == Token::Kind::word && !reservedWords.count(token.text) &&
        match.kind == TermKind::none) {
      ++pos_;
      return makeExpr(Variable{token.text}, begin);
    }
    unexpected("expression");
  }

  ExprPtr parseElement(ElementExpr::Selector selector, std::int64_t ordinal, std::size_t begin,
                       bool) {
    Match match = matchTerm();
    if (match.kind != TermKind::className) unexpected("class name");
    pos_ += match.words;
    ElementExpr element;
    element.className = match.term;
    element.selector = selector;
    element.ordinal = ordinal;
    // 0th is refused at compile time, so the interpreter gets ordinals from 1 up.
    if (selector == ElementExpr::Selector::ordinal && ordinal < 1)
      fail("An ordinal starts at 1st.", {begin, previousEnd()});
    return makeExpr(std::move(element), begin);
  }

  // The key after a class name: a number, a text, a variable or a
  // parenthesised expression.
  ExprPtr parseKey(bool inTest) {
    std::size_t begin = peek().range.begin;
    const Token& token = peek();
    // Negative keys count from the end, as in window -1. A real or a longer expression is accepted
    // as key only in parentheses.
    if (atSymbol("-") && peek(1).kind == Token::Kind::integer) {
      pos_ += 2;
      return makeExpr(Literal{ScriptValue(-tokens_[pos_ - 1].integer)}, begin);
    }
    switch (token.kind) {
      case Token::Kind::integer:
        ++pos_;
        return makeExpr(Literal{ScriptValue(token.integer)}, begin);
      case Token::Kind::string:
        ++pos_;
        return makeExpr(Literal{ScriptValue(token.text)}, begin);
      case Token::Kind::word:
        // A bare word is a variable whose value becomes the key at run time, not a name to look
        // for.
        if (!reservedWords.count(token.text) && matchTerm().kind == TermKind::none) {
          ++pos_;
          return makeExpr(Variable{token.text}, begin);
        }
        break;
      default:
        break;
    }
    if (atSymbol("(")) return parseTerm(inTest);
    unexpected("index or name");
  }

  ExprPtr parseListOrRecord(std::size_t begin, bool inTest) {
    acceptSymbol("{");
    // Empty braces are a list, never a record.
    if (acceptSymbol("}")) return makeExpr(ListExpr{}, begin);
    // A record starts with a label and a colon.
    bool isRecord = false;
    {
      // A label may be an application term of several words, so the colon is looked for after the
      // whole term: for ui element: it is two tokens ahead. Nothing is consumed yet.
      Match match = matchTerm();
      std::size_t words = match.kind != TermKind::none ? match.words : 1;
      isRecord = peek().kind == Token::Kind::word && peek(words).kind == Token::Kind::symbol &&
                 peek(words).text == ":";
    }
    if (!isRecord) {
      ListExpr list;
      do list.items.push_back(parseComparison(inTest));
      while (acceptSymbol(","));
      if (!acceptSymbol("}")) unexpected("\u201c}\u201d");
      return makeExpr(std::move(list), begin);
    }
    RecordExpr record;
    do {
      if (peek().kind != Token::Kind::word) unexpected("label");
      Match match = matchTerm();
      std::string label;
      if (match.kind != TermKind::none) {
        // Stores the dictionary's spelling, so the application sees its own name however the
        // script spaced the words.
        label = match.term;
        pos_ += match.words;
      } else {
        label = advance().text;
      }
      // Unique labels make a later lookup by label unambiguous. The error range covers the last
      // word of the label.
      if (std::find(record.labels.begin(), record.labels.end(), label) != record.labels.end())
        fail("A record can't have the same label twice.", tokens_[pos_ - 1].range);
      if (!acceptSymbol(":")) unexpected("\u201c:\u201d");
      // labels and values grow together, because the interpreter pairs them by index.
      record.labels.push_back(label);
      record.values.push_back(parseComparison(inTest));
    } while (acceptSymbol(","));
    if (!acceptSymbol("}")) unexpected("\u201c}\u201d");
    return makeExpr(std::move(record), begin);
  }

  const std::string& source_;
  std::vector<Token> tokens_;
  std::size_t pos_ = 0;
  // One entry per open tell to an application, above the empty one at the bottom.
  std::vector<Dictionary> terminology_;
  int depth_ = 0;
};

}  // namespace

// The whole source is split into tokens before parsing starts, so an unreadable token on the last
// line is reported ahead of a syntax error on the first. Only Failure becomes a CompileError;
// other exceptions pass through.
std::variant<std::shared_ptr<const Script>, CompileError> compileAppleScript(
    const std::string& source) {
  try {
    Lexer lexer(source);
    Parser parser(source, lexer.tokens());
    return parser.parseScript();
  } catch (const Failure& failure) {
    return failure.error;
  }
}

}  // namespace platform::foundation::syntax
