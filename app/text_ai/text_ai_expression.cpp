/*
 * Compiles a track's formula text into a flat array of nodes and evaluates it for given variables.
 * The text is split into tokens, the recursive parser appends one node per number, variable,
 * operator or call, and the index of the topmost node becomes the root from which evaluation
 * recurses. Syntax errors, unknown names and wrong argument counts throw during compilation, so
 * evaluation has no error path. There, division and modulo by zero give 0, while other operations
 * may still yield infinity or NaN.
 */
#include "app/text_ai/text_ai_expression.h"

#include "app/text_ai/text_ai_easing.h"
#include "app/text_ai/text_ai_noise.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace kestrovan {

namespace {

// Counted in UTF-16 units, surrounding blanks included. Each level of nesting uses up at least one
// character, so this also bounds how deep the parser and evaluateNode can recurse.
constexpr int kTextAiExpressionMaxLength = 400;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Limited to 0..1 with NaN passing through, as the easing functions want.
double exprClamp01(double x) { return std::isnan(x) ? x : std::clamp(x, 0.0, 1.0); }

// NaN in either argument wins, which std::min would not guarantee. Equal arguments matter only for
// signed zeros: the minimum of 0 and -0 is -0, and exprMax gives 0 for the same pair.
double exprMin(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return kNaN;
    if (a == b) return std::signbit(a) ? a : b;
    return a < b ? a : b;
}

double exprMax(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return kNaN;
    if (a == b) return std::signbit(a) ? b : a;
    return a > b ? a : b;
}

// The common exponents take short exact paths, and their order decides the special cases: an
// exponent of 0 gives 1 even when the base is NaN. Minus infinity is taken out first so that it
// follows std::pow throughout.
double exprPow(double a, double b) {
    double r;
    if (a == -std::numeric_limits<double>::infinity()) {
        r = std::pow(a, b);
    } else if (b == 0) {
        r = 1;
    } else if (b == 1) {
        r = a;
    } else if (b == 2) {
        r = a * a;
    } else if (b == 3) {
        r = a * a * a;
    } else if (a == 1) {
        r = 1;
    } else if (b == 0.5) {
        r = a == 0 ? 0 : std::sqrt(a);
    } else {
        r = std::pow(a, b);
    }
    // A power without a finite result becomes 0, such as 0 to the power -1 or the square root of a
    // negative base.
    return std::isfinite(r) ? r : 0;
}

double exprBounce(double x) { return easeOutBounce(exprClamp01(x)); }

double exprElastic(double x) {
    x = exprClamp01(x);
    // The end points are pinned because the formula does not land on them exactly: at x = 1 it
    // would give about 1.0005. NaN fails both tests and passes through.
    if (x == 0) return 0;
    if (x == 1) return 1;
    return std::pow(2.0, -10 * x) * std::sin((10 * x - 0.75) * 2.0943951023931953) + 1;
}

double exprBackOut(double x) { return easeOutBack(exprClamp01(x)); }

double exprBackIn(double x) {
    x = exprClamp01(x);
    return 2.70158 * x * x * x - 1.70158 * x * x;
}

// Triangle wave of period 1: -1 at whole numbers, 0 at a quarter and 1 at a half. Inputs outside
// the noise domain give 0.
double exprTri(double x) {
    if (!textAiNoiseDefined(x)) return 0;
    return 1 - 4 * std::abs(x - std::floor(x) - 0.5);
}

double exprSmoothstep(double e0, double e1, double x) {
    double d = e1 - e0;
    // Equal edges would divide by zero; the tiny width turns the curve into a near step at e0
    // instead. Reversed edges need no special case, as both differences change sign: edges 1 and 0
    // with x = 0.25 give w = 0.75 and a result of about 0.84.
    if (d == 0) d = 0.000000001;
    const double w = exprClamp01((x - e0) / d);
    return w * w * (3 - 2 * w);
}

// Call nodes keep pointers into this table, so it is built once on first use and must never change
// afterwards. An arity may not exceed 3, the size of the argument arrays in Node and evaluateNode.
// Two entries have uncommon edge cases: clamp returns its upper bound when the bounds are
// reversed, and step returns 1 when either argument is NaN.
const std::vector<TextAiExpressionFunction>& exprFunctionTable() {
    static const std::vector<TextAiExpressionFunction> table{
        {"sin", 1, [](const double* a) { return std::sin(a[0]); }},
        {"cos", 1, [](const double* a) { return std::cos(a[0]); }},
        {"abs", 1, [](const double* a) { return std::fabs(a[0]); }},
        {"min", 2, [](const double* a) { return exprMin(a[0], a[1]); }},
        {"max", 2, [](const double* a) { return exprMax(a[0], a[1]); }},
        {"floor", 1, [](const double* a) { return std::floor(a[0]); }},
        {"sqrt", 1, [](const double* a) { return std::isnan(a[0]) ? a[0] : (a[0] <= 0 ? 0.0 : std::sqrt(a[0])); }},
        {"sign", 1, [](const double* a) { return a[0] > 0 ? 1.0 : (a[0] < 0 ? -1.0 : a[0]); }},
        {"exp", 1, [](const double* a) { return std::exp(a[0]); }},
        {"pow", 2, [](const double* a) { return exprPow(a[0], a[1]); }},
        {"fract", 1, [](const double* a) { return textAiFract(a[0]); }},
        {"mod", 2, [](const double* a) { return textAiSafeMod(a[0], a[1]); }},
        {"clamp", 3, [](const double* a) { return a[1] > a[2] ? a[2] : exprMin(exprMax(a[1], a[0]), a[2]); }},
        {"mix", 3, [](const double* a) { return a[0] + (a[1] - a[0]) * a[2]; }},
        {"step", 2,
         [](const double* a) { return std::isnan(a[0]) || std::isnan(a[1]) || a[1] >= a[0] ? 1.0 : 0.0; }},
        {"smoothstep", 3, [](const double* a) { return exprSmoothstep(a[0], a[1], a[2]); }},
        {"tri", 1, [](const double* a) { return exprTri(a[0]); }},
        {"noise", 1, [](const double* a) { return valueNoise(a[0]); }},
        {"bounce", 1, [](const double* a) { return exprBounce(a[0]); }},
        {"elastic", 1, [](const double* a) { return exprElastic(a[0]); }},
        {"backOut", 1, [](const double* a) { return exprBackOut(a[0]); }},
        {"backIn", 1, [](const double* a) { return exprBackIn(a[0]); }},
    };
    return table;
}

struct ExprToken {
    QString kind;  // "num", "ident" or the operator character
    double numberValue = 0;
    QString identifier;
};

// Marked noreturn so that functions such as primary can end with a call to it and need no return
// value.
[[noreturn]] void exprFail(const QString& message) { throw TextAiExpressionFormatError(message.toStdString()); }

bool exprIsSpace(QChar c) {
    const char16_t u = c.unicode();
    return u == ' ' || u == '\t' || u == '\n' || u == '\r' || u == '\v' || u == '\f' ||
           c.category() == QChar::Separator_Space;
}
bool exprIsDigit(QChar c) { return c.unicode() >= '0' && c.unicode() <= '9'; }
// Only ASCII letters and the underscore count, so an accented or Greek letter ends up as an
// unexpected character.
bool exprIsLetter(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '_';
}

std::vector<ExprToken> exprTokenize(const QString& text) {
    std::vector<ExprToken> tokens;
    const qsizetype size = text.size();
    qsizetype p = 0;
    // Returns the position after a run of digits, or the start position itself when there is none;
    // a result greater than the start therefore means at least one digit.
    auto digitsFrom = [&](qsizetype at) {
        qsizetype end = at;
        while (end < size && exprIsDigit(text[end])) ++end;
        return end;
    };
    while (p < size) {
        const QChar c = text[p];
        if (exprIsSpace(c)) {
            ++p;
        } else if (exprIsDigit(c) || c == u'.') {
            // digits? "."? digits+ ([eE] [+-]? digits+)?
            const qsizetype lead = digitsFrom(p);
            qsizetype end;
            // The dot belongs to the number only if a digit follows. So ".5" is one number, while
            // "3." yields the number 3 and then fails on the lone dot with "bad number at 1".
            if (lead < size && text[lead] == u'.' && digitsFrom(lead + 1) > lead + 1) {
                end = digitsFrom(lead + 1);
            } else if (lead > p) {
                end = lead;
            } else {
                exprFail(QStringLiteral("bad number at %1").arg(p));
            }
            if (end < size && (text[end] == u'e' || text[end] == u'E')) {
                qsizetype q = end + 1;
                if (q < size && (text[q] == u'+' || text[q] == u'-')) ++q;
                // An exponent without digits is not consumed: "2e" becomes the number 2 and the
                // identifier e, which the parser then rejects as trailing tokens.
                if (digitsFrom(q) > q) end = digitsFrom(q);
            }
            const std::string ascii = text.mid(p, end - p).toStdString();
            ExprToken token{QStringLiteral("num"), 0, {}};
            // On a range error from_chars leaves numberValue untouched at 0, which is why that
            // case is read a second time.
            const auto result = std::from_chars(ascii.data(), ascii.data() + ascii.size(), token.numberValue);
            // A number too large for a double reads as infinity, as any JSON or JS reader would.
            if (result.ec == std::errc::result_out_of_range)
                token.numberValue = std::strtod(ascii.c_str(), nullptr);
            tokens.push_back(std::move(token));
            p = end;
        } else if (exprIsLetter(c)) {
            qsizetype end = p + 1;
            while (end < size && (exprIsLetter(text[end]) || exprIsDigit(text[end]))) ++end;
            tokens.push_back({QStringLiteral("ident"), 0, text.mid(p, end - p)});
            p = end;
        } else if (QStringLiteral("+-*/%(),").contains(c)) {
            tokens.push_back({QString(c), 0, {}});
            ++p;
        } else {
            exprFail(QStringLiteral("unexpected character \"%1\"").arg(c));
        }
    }
    return tokens;
}

}  // namespace

// Recursive descent with one method per precedence level: expression for sums, term for products,
// unary for signs and primary for operands. Each returns the index of the node it produced, and
// operands are appended before their operator. For "1+2*3" nodes 0, 1 and 2 hold the numbers, node
// 3 multiplies 1 and 2, and node 4 adds 0 and 3 and is the root. The target is held by reference
// and must outlive the parser.
class TextAiExpressionParser {
public:
    using Node = TextAiCompiledExpression::Node;
    using NodeKind = TextAiCompiledExpression::NodeKind;

    TextAiExpressionParser(std::vector<ExprToken> tokens, TextAiCompiledExpression& target)
        : tokens_(std::move(tokens)), target_(target) {}

    int expression() {
        int left = term();
        while (atKind(u"+") || atKind(u"-")) {
            const NodeKind kind = tokens_[position_++].kind == u"+" ? NodeKind::add : NodeKind::subtract;
            // Folding into left on each round makes the operators left-associative: "8-3-2" is
            // (8-3)-2 = 3.
            left = binary(kind, left, term());
        }
        return left;
    }

    bool done() const { return position_ >= tokens_.size(); }

private:
    int term() {
        int left = unary();
        while (atKind(u"*") || atKind(u"/") || atKind(u"%")) {
            // The reference stays valid after the position moves on, because tokens_ is not
            // modified once parsing has begun.
            const QString& op = tokens_[position_++].kind;
            const NodeKind kind = op == u"*" ? NodeKind::multiply : (op == u"/" ? NodeKind::divide : NodeKind::modulo);
            left = binary(kind, left, unary());
        }
        return left;
    }

    // Calls itself, so "--t" is accepted, and term reads its right operand through it, so "2*-t"
    // is too. There is no unary plus: "+t" fails in primary as an unexpected token.
    int unary() {
        if (atKind(u"-")) {
            ++position_;
            Node node{NodeKind::negate};
            node.args[0] = unary();
            return add(node);
        }
        return primary();
    }

    int primary() {
        if (done()) exprFail(QStringLiteral("unexpected end of expression"));
        const ExprToken& token = tokens_[position_];
        if (token.kind == u"num") {
            ++position_;
            return add(Node{NodeKind::number, token.numberValue});
        }
        if (token.kind == u"(") {
            ++position_;
            // Starts again at the lowest precedence. Parentheses add no node of their own; the
            // inner index is simply handed up.
            const int inner = expression();
            expectClose();
            return inner;
        }
        if (token.kind == u"ident") {
            const QString name = token.identifier;
            ++position_;
            // A name before a parenthesis is always looked up as a function, even if it is also a
            // variable or constant, so "t(1)" fails as an unknown function. A function name
            // without a parenthesis fails below as an unknown identifier.
            if (atKind(u"(")) return call(name);
            if (name == u"PI") return add(Node{NodeKind::number, 3.141592653589793});
            if (name == u"E") return add(Node{NodeKind::number, 2.718281828459045});
            // The position in this list is what the node stores, so the order must match the
            // switch on node.variable in evaluateNode.
            static const char16_t* const kVariables[] = {u"t", u"i", u"n", u"u"};
            for (int v = 0; v < 4; ++v) {
                if (name == QStringView(kVariables[v])) {
                    Node node{NodeKind::variable};
                    node.variable = v;
                    return add(node);
                }
            }
            exprFail(QStringLiteral("unknown identifier \"%1\"").arg(name));
        }
        exprFail(QStringLiteral("unexpected token \"%1\"").arg(token.kind));
    }

    // Expects the current token to be the opening parenthesis, which primary has already checked.
    // The name is resolved here, before the arguments are parsed, so an unknown function is
    // reported ahead of any error inside them.
    int call(const QString& name) {
        const TextAiExpressionFunction* function = nullptr;
        for (const TextAiExpressionFunction& candidate : exprFunctionTable()) {
            if (name == QLatin1String(candidate.name)) function = &candidate;
        }
        if (!function) exprFail(QStringLiteral("unknown function \"%1\"").arg(name));
        ++position_;  // "("
        std::vector<int> args;
        // An empty list is let through here and left to the arity check, so "sin()" reports that
        // it takes 1 argument and got 0.
        if (!atKind(u")")) {
            args.push_back(expression());
            while (atKind(u",")) {
                ++position_;
                args.push_back(expression());
            }
        }
        expectClose();
        // Must come before the copy below: node.args has room for three indices, and only a
        // matching count guarantees that the arguments fit.
        if (int(args.size()) != function->arity) {
            exprFail(QStringLiteral("%1() takes %2 args, got %3").arg(name).arg(function->arity).arg(args.size()));
        }
        Node node{NodeKind::call};
        node.function = function;
        std::copy(args.begin(), args.end(), node.args);
        return add(node);
    }

    void expectClose() {
        if (!atKind(u")")) exprFail(QStringLiteral("expected ) at token %1").arg(position_));
        ++position_;
    }

    bool atKind(const char16_t* kind) const { return !done() && tokens_[position_].kind == QStringView(kind); }

    int binary(NodeKind kind, int left, int right) {
        Node node{kind};
        node.args[0] = left;
        node.args[1] = right;
        return add(node);
    }

    // Nodes refer to each other by index and not by pointer, since growing the vector moves them.
    int add(const Node& node) {
        target_.nodes_.push_back(node);
        return int(target_.nodes_.size()) - 1;
    }

    std::vector<ExprToken> tokens_;
    std::size_t position_ = 0;
    TextAiCompiledExpression& target_;
};

double textAiSafeMod(double a, double b) {
    if (b == 0) return 0;
    auto mod = [](double x, double y) {
        double r = std::fmod(x, y);
        if (r < 0) r += std::fabs(y);
        return r == 0 ? 0.0 : r;
    };
    // The inner call already lies in 0..|b|; adding b and reducing again keeps it there for either
    // sign of b. For -7 and 3 the remainder -1 becomes 2, then 2 + 3 = 5 reduces to 2. For 7 and
    // -3 the steps are 1, -2 and finally 1.
    return mod(mod(a, b) + b, b);
}

const std::vector<TextAiExpressionFunction>& textAiExpressionFunctions() { return exprFunctionTable(); }

TextAiCompiledExpression TextAiCompiledExpression::compile(const QString& text) {
    if (text.trimmed().isEmpty()) exprFail(QStringLiteral("empty expression"));
    // Checked before tokenizing, so an overlong text is refused before any work is spent on it.
    if (text.size() > kTextAiExpressionMaxLength) exprFail(QStringLiteral("expression too long"));
    TextAiCompiledExpression compiled;
    TextAiExpressionParser parser(exprTokenize(text), compiled);
    compiled.root_ = parser.expression();
    // The parser stops at the first token it cannot attach, so leftovers such as the 2 in "t 2"
    // have to be caught here.
    if (!parser.done()) exprFail(QStringLiteral("trailing tokens after expression"));
    compiled.nodes_.shrink_to_fit();
    return compiled;
}

std::optional<TextAiCompiledExpression> tryCompileTextAiExpression(const QString& text) {
    try {
        return TextAiCompiledExpression::compile(text);
    } catch (const TextAiExpressionFormatError&) {
        // Only format errors turn into an empty result; other exceptions, such as a failed
        // allocation, still reach the caller.
        return std::nullopt;
    }
}

double TextAiCompiledExpression::evaluate(const TextAiExpressionVariables& variables) const {
    return evaluateNode(root_, variables);
}

// Visits operands before applying the operator. The index must come from the parser, as it is not
// range-checked.
double TextAiCompiledExpression::evaluateNode(int index, const TextAiExpressionVariables& v) const {
    const Node& node = nodes_[std::size_t(index)];
    switch (node.kind) {
    case NodeKind::number: return node.number;
    case NodeKind::variable:
        switch (node.variable) {
        case 0: return v.t;
        case 1: return v.i;
        case 2: return v.n;
        default: return v.u;
        }
    case NodeKind::negate: return -evaluateNode(node.args[0], v);
    case NodeKind::add: return evaluateNode(node.args[0], v) + evaluateNode(node.args[1], v);
    case NodeKind::subtract: return evaluateNode(node.args[0], v) - evaluateNode(node.args[1], v);
    case NodeKind::multiply: return evaluateNode(node.args[0], v) * evaluateNode(node.args[1], v);
    case NodeKind::divide: {
        const double a = evaluateNode(node.args[0], v);
        const double b = evaluateNode(node.args[1], v);
        // Covers 0 / 0 and negative zero as well. A NaN divisor does not equal 0 and passes
        // through as NaN.
        return b == 0 ? 0.0 : a / b;
    }
    case NodeKind::modulo: {
        const double a = evaluateNode(node.args[0], v);
        return textAiSafeMod(a, evaluateNode(node.args[1], v));
    }
    case NodeKind::call: {
        double args[3] = {0, 0, 0};
        for (int a = 0; a < node.function->arity; ++a) args[a] = evaluateNode(node.args[a], v);
        return node.function->evaluate(args);
    }
    }
    return 0;
}

}  // namespace kestrovan
