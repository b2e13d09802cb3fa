/*
 * Checks the small expression language that drives animation tracks: which texts compile, the
 * exact message for those that do not, and the value of those that do. One table carries most
 * cases, each with either an expected number or an expected message. Separate tests cover signed
 * zeros and NaN, the function table and deep nesting. The file also replaces the global operator
 * new and delete for the whole program, so that one test can count allocations while an expression
 * is evaluated.
 */
#include "app/text_ai/text_ai_expression.h"

#include "app/text_ai/text_ai_noise.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <variant>

using namespace kestrovan;

namespace {

// Allocations may come from any thread, hence the atomic. Its constant initialiser makes it ready
// even for allocations made before main starts.
std::atomic<long> gExpressionTestAllocations{0};

}  // namespace

// Counts every allocation of the test program, so evaluation can be shown to allocate nothing.
void* operator new(std::size_t size) {
    ++gExpressionTestAllocations;
    // malloc may return null for a size of 0, but operator new must return a valid pointer, so at
    // least one byte is requested.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// Memory now comes from malloc, so both forms of delete must release it with free; the standard
// versions might not match.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

struct ExpressionCase {
    QString text;
    std::variant<double, const char*> outcome;  // a value at the variables below, or the exact message
};

// Every case in the table is evaluated with these values; for example "i + n * 10 + u" gives 2 +
// 50 + 0.5 = 52.5.
const TextAiExpressionVariables kExprVars{.t = 0.3, .i = 2, .n = 5, .u = 0.5};

// Returns a marker on success instead of failing, so a text that should be rejected but compiles
// shows up as a plain message mismatch.
std::string compileMessage(const QString& text) {
    try {
        TextAiCompiledExpression::compile(text);
    } catch (const TextAiExpressionFormatError& e) {
        return e.what();
    }
    return "(compiled)";
}

}  // namespace

TEST(TextAiExpression, EveryCaseOfTheLanguageGivesItsValueOrItsMessage) {
    const double t = kExprVars.t;
    // One letter and 399 spaces make exactly 400 characters, the longest text accepted. One more
    // space is too long, so the length is taken before blanks are skipped.
    const QString longest = QStringLiteral("t") + QString(399, u' ');
    // Multiplication, division and % share one level and group from the left, so "2*3%4" is 6 % 4
    // = 2. The remainder comes out non-negative for either sign: -7 % 3 is 2 and 7 % -3 is 1.
    // Undefined results such as 0/0 or sqrt(-4) become 0, while the overflow of exp(1000) stays
    // infinite. Token positions count from 0: in "min(1 2)" the second number is token 3.
    const ExpressionCase cases[] = {
        {"", "empty expression"},
        {"   ", "empty expression"},
        {longest, t},
        {longest + u' ', "expression too long"},
        {QString(401, u'('), "expression too long"},
        {"t", t},
        {"PI", 3.141592653589793},
        {"E", 2.718281828459045},
        {"pi", "unknown identifier \"pi\""},
        {"x", "unknown identifier \"x\""},
        {"Sin(t)", "unknown function \"Sin\""},
        {"1 - t * 2", 1 - t * 2},
        {"-2*3", -6.0},
        {"-t*2", -t * 2},
        {"2*-t", -t * 2},
        {"2--3", 5.0},
        {"2*3%4", 2.0},
        {"+t", "unexpected token \"+\""},
        {")", "unexpected token \")\""},
        {"2t", "trailing tokens after expression"},
        {"t t", "trailing tokens after expression"},
        {"(t", "expected ) at token 2"},
        {"min(1 2)", "expected ) at token 3"},
        {"2+", "unexpected end of expression"},
        {"sin(t, 1)", "sin() takes 1 args, got 2"},
        {"mix()", "mix() takes 3 args, got 0"},
        {"foo(t)", "unknown function \"foo\""},
        {"t(1)", "unknown function \"t\""},
        {"1..2", "bad number at 1"},
        {"5.", "bad number at 1"},
        {"1e", "trailing tokens after expression"},
        {".5 + 1e2 + 2E-1", 100.7},
        {"a#", "unexpected character \"#\""},
        {"2^3", "unexpected character \"^\""},
        {"t/0", 0.0},
        {"0/0", 0.0},
        {"5 % 0", 0.0},
        {"-7 % 3", 2.0},
        {"7 % -3", 1.0},
        {"mod(-7, 3)", 2.0},
        {"pow(0, -1)", 0.0},
        {"pow(-8, 1/3)", 0.0},
        {"pow(2, 0.5)", std::sqrt(2.0)},
        {"pow(-3, 3)", -27.0},
        {"sqrt(-4)", 0.0},
        {"sqrt(9)", 3.0},
        {"exp(1000)", std::numeric_limits<double>::infinity()},
        {"clamp(5, 1, 0)", 0.0},
        {"clamp(-1, 0, 1)", 0.0},
        {"smoothstep(1, 1, 2)", 1.0},
        {"smoothstep(0, 2, 1)", 0.5},
        {"step(0.5, 0.5)", 1.0},
        {"step(0.5, 0.4)", 0.0},
        {"tri(0)", -1.0},
        {"tri(0.25)", 0.0},
        {"tri(0.5)", 1.0},
        {"fract(-0.25)", 0.75},
        {"bounce(0)", 0.0},
        {"bounce(1)", 1.0},
        {"elastic(0.5)", 1.015625},
        {"elastic(0)", 0.0},
        {"backIn(2)", 0.9999999999999998},
        {"backOut(0)", 0.0},
        {"noise(3)", valueNoise(3)},
        {"sign(-3) + abs(-2) + floor(1.5) + max(1, 2) + min(1, 2)", 5.0},
        {"sin(t*PI*2 + u)*0.2 + mix(0, 1, backOut(t))",
         std::sin(t * 3.141592653589793 * 2 + 0.5) * 0.2 + (1 + 2.70158 * std::pow(t - 1, 3) + 1.70158 * std::pow(t - 1, 2))},
        {"i + n * 10 + u", 52.5},
    };
    for (const ExpressionCase& c : cases) {
        const std::string label = c.text.left(40).toStdString();
        // A string outcome means the text must be rejected, both by the throwing compile and by
        // the variant that returns an optional; there is nothing to evaluate then.
        if (const auto* message = std::get_if<const char*>(&c.outcome)) {
            EXPECT_EQ(compileMessage(c.text), *message) << label;
            EXPECT_FALSE(tryCompileTextAiExpression(c.text).has_value()) << label;
            continue;
        }
        const auto compiled = tryCompileTextAiExpression(c.text);
        ASSERT_TRUE(compiled.has_value()) << label << ": " << compileMessage(c.text);
        const double value = compiled->evaluate(kExprVars);
        const double expected = std::get<double>(c.outcome);
        // The difference of two infinities is NaN, which no tolerance accepts, so infinity needs
        // an exact comparison.
        if (std::isinf(expected)) {
            EXPECT_EQ(value, expected) << label;
        } else {
            EXPECT_NEAR(value, expected, 1e-12) << label;
        }
    }
}

TEST(TextAiExpression, SignedZerosAndNaNsFollowTheFunctionRules) {
    auto eval = [](const char* text, TextAiExpressionVariables v = {}) {
        return TextAiCompiledExpression::compile(QString::fromUtf8(text)).evaluate(v);
    };
    // 0 and -0 compare equal, so only the sign bit can show which one came back.
    EXPECT_TRUE(std::signbit(eval("min(0, -0)")));
    EXPECT_FALSE(std::signbit(eval("max(-0, 0)")));
    EXPECT_FALSE(std::signbit(eval("abs(-0)")));
    // fmod would give -0 here; the remainder must be a positive zero.
    EXPECT_FALSE(std::signbit(eval("-7 % 7")));
    EXPECT_EQ(eval("backIn(2)"), 2.70158 - 1.70158);
    const TextAiExpressionVariables nan{.t = std::nan("")};
    // A NaN input passes through min, sqrt and sign, but step gives 1, a power of 0 gives 1, and
    // fract, tri and noise add up to 0.
    EXPECT_TRUE(std::isnan(eval("min(t, 1)", nan)));
    EXPECT_TRUE(std::isnan(eval("sqrt(t)", nan)));
    EXPECT_TRUE(std::isnan(eval("sign(t)", nan)));
    EXPECT_EQ(eval("step(t, 1)", nan), 1);
    EXPECT_EQ(eval("pow(t, 0)", nan), 1);
    EXPECT_EQ(eval("fract(t) + tri(t) + noise(t)", nan), 0);
    // The table gives tri(0) as -1, yet this sum is 0: arguments this large do not follow the
    // ordinary wave.
    EXPECT_EQ(eval("fract(1e300) + tri(-1e300)"), 0);
}

TEST(TextAiExpression, TheFunctionTableHoldsTheTwentyTwoFunctionsInOrder) {
    std::string names;
    // The order is compared as well as the names and argument counts, so a new function must also
    // be added to the expected text in its place.
    for (const auto& f : textAiExpressionFunctions()) names += std::string(f.name) + ":" + std::to_string(f.arity) + " ";
    EXPECT_EQ(names,
              "sin:1 cos:1 abs:1 min:2 max:2 floor:1 sqrt:1 sign:1 exp:1 pow:2 fract:1 mod:2 clamp:3 mix:3 step:2 "
              "smoothstep:3 tri:1 noise:1 bounce:1 elastic:1 backOut:1 backIn:1 ");
}

TEST(TextAiExpression, EvaluationAllocatesNothing) {
    const auto compiled = TextAiCompiledExpression::compile(
        QStringLiteral("sin(t*PI*2 + u)*0.2 + mix(0, 1, backOut(t)) + clamp(noise(i), -1, n) % 3"));
    // Summing the results gives every evaluation a visible use, so the calls cannot be dropped as
    // dead code.
    double sink = 0;
    // The expression is compiled before this reading, and the loop holds no test macros, so only
    // evaluation can move the counter.
    const long before = gExpressionTestAllocations.load();
    for (int k = 0; k < 1000; ++k) sink += compiled.evaluate({.t = k / 1000.0, .i = double(k % 7), .n = 7, .u = 0.5});
    EXPECT_EQ(gExpressionTestAllocations.load() - before, 0);
    EXPECT_TRUE(std::isfinite(sink));
    // The counter does count: compiling allocates.
    const long beforeCompile = gExpressionTestAllocations.load();
    (void)TextAiCompiledExpression::compile(QStringLiteral("t + 1"));
    EXPECT_GT(gExpressionTestAllocations.load() - beforeCompile, 0);
}

TEST(TextAiExpression, DeepNestingWithinTheLimitCompiles) {
    // 199 brackets on each side of one letter make 399 characters, just inside the length limit.
    const QString nested = QString(199, u'(') + u't' + QString(199, u')');
    ASSERT_LE(nested.size(), 400);
    EXPECT_EQ(TextAiCompiledExpression::compile(nested).evaluate({.t = 0.25}), 0.25);
    // 399 minus signs and the letter fill the limit exactly; an odd number of negations leaves
    // -0.25.
    const QString negations = QString(399, u'-') + u't';
    EXPECT_EQ(TextAiCompiledExpression::compile(negations).evaluate({.t = 0.25}), -0.25);
}
