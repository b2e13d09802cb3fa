#pragma once

#include <QString>

#include <optional>
#include <stdexcept>
#include <vector>

namespace kestrovan {

// The inputs of one evaluation: the unit's progress t, its index i, the unit count n and
// u = i / (n − 1) (0 for a single unit).
struct TextAiExpressionVariables {
    double t = 0;
    double i = 0;
    double n = 1;
    double u = 0;
};

// A property track's expression that does not compile. The message is one of the fixed texts of the
// expression language ("empty expression", "unknown function \"foo\"" …).
class TextAiExpressionFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One built-in function of the expression language, bound into call nodes at compile time.
struct TextAiExpressionFunction {
    const char* name;
    int arity;
    double (*evaluate)(const double* args);
};

// An expression compiled once per specification and evaluated for every unit of every frame.
// Evaluation walks a tree whose names were all resolved at compile time and allocates nothing.
class TextAiCompiledExpression {
public:
    // Throws TextAiExpressionFormatError with the language's message.
    static TextAiCompiledExpression compile(const QString& text);

    // May be infinite or NaN; the caller decides what such a value means.
    double evaluate(const TextAiExpressionVariables& variables) const;

    enum class NodeKind { number, variable, negate, add, subtract, multiply, divide, modulo, call };
    struct Node {
        NodeKind kind = NodeKind::number;
        double number = 0;  // number and constant nodes
        int variable = 0;   // 0 t, 1 i, 2 n, 3 u
        int args[3] = {-1, -1, -1};
        const TextAiExpressionFunction* function = nullptr;
    };

private:
    TextAiCompiledExpression() = default;
    double evaluateNode(int index, const TextAiExpressionVariables& variables) const;

    std::vector<Node> nodes_;
    int root_ = 0;
    friend class TextAiExpressionParser;
};

// The engine's entry: none for a text that does not compile.
std::optional<TextAiCompiledExpression> tryCompileTextAiExpression(const QString& text);

// The 22 built-in functions in their table order.
const std::vector<TextAiExpressionFunction>& textAiExpressionFunctions();

// a % b of the language: 0 for b = 0, else in [0, |b|).
double textAiSafeMod(double a, double b);

}  // namespace kestrovan
