/*
 * Evaluates while it parses, by recursive descent: sum calls product, product calls unary, unary
 * calls operand, and operand goes back to sum for parentheses. They share one read position and
 * one failure flag. A failure stops the loops, and the numbers returned on the way out are
 * ignored, since run hands over a value only when the flag still holds and the whole text was
 * consumed.
 */
#include "animation/flyby_expression.h"

#include "animation/flyby_numbers.h"
#include "animation/flyby_words.h"

#include <string_view>

namespace qve {
namespace {

// Arguments come from outside text: bound the recursion so a line of
// thousands of '(' or '-' cannot exhaust the stack.
constexpr int kMaxNesting = 256;

bool isNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

class Parser {
public:
    Parser(const std::string& text, const FlybyResolver& resolver)
        : text_(text), resolver_(resolver)
    {}

    // For one use per Parser, since position, flag and depth are not reset.
    bool run(double& value, std::string* error)
    {
        double v = sum();
        if (ok_) {
            skipBlanks();
            if (pos_ != text_.size())
                fail("Unexpected characters in expression.");
        }
        if (!ok_) {
            if (error)
                *error = message_;
            return false;
        }
        value = v;
        return true;
    }

private:
    void skipBlanks()
    {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t'))
            ++pos_;
    }

    // A later failure replaces an earlier message: "(1/0" ends with the missing parenthesis,
    // "(1/0)" with the division by zero.
    void fail(const char* message)
    {
        ok_ = false;
        message_ = message;
    }

    double sum()
    {
        // The loop folds from the left, so "10-4-3" gives 6 and then 3.
        double v = product();
        while (ok_) {
            skipBlanks();
            if (pos_ >= text_.size())
                break;
            const char op = text_[pos_];
            if (op != '+' && op != '-')
                break;
            ++pos_;
            const double r = product();
            v = op == '+' ? v + r : v - r;
        }
        return v;
    }

    double product()
    {
        double v = unary();
        while (ok_) {
            skipBlanks();
            if (pos_ >= text_.size())
                break;
            const char op = text_[pos_];
            if (op != '*' && op != '/')
                break;
            ++pos_;
            const double r = unary();
            // A failed operand returns 0.0; without this break the zero test below would overwrite
            // its message with the division one.
            if (!ok_)
                break;
            if (op == '*') {
                v *= r;
            } else if (r == 0.0) {
                fail("Division by zero.");
            } else {
                v /= r;
            }
        }
        return v;
    }

    double unary()
    {
        // Each sign, parenthesis and plain operand takes a level, so 255 parentheses around a
        // number still pass. The early return leaves the count raised, which is harmless because
        // no further operand is read after a failure.
        if (++depth_ > kMaxNesting) {
            fail("Expression is nested too deeply.");
            return 0.0;
        }
        const double v = operand();
        --depth_;
        return v;
    }

    double operand()
    {
        skipBlanks();
        if (pos_ >= text_.size()) {
            fail("Unexpected end of expression.");
            return 0.0;
        }
        const char c = text_[pos_];
        if (c == '+') {
            ++pos_;
            return unary();
        }
        if (c == '-') {
            ++pos_;
            // The sign applies before any product: "-2*3" is (-2)*3, and "2*-3" works because
            // product reads its right side through unary.
            return -unary();
        }
        if (c == '(') {
            ++pos_;
            const double v = sum();
            skipBlanks();
            if (pos_ < text_.size() && text_[pos_] == ')')
                ++pos_;
            else
                fail("Missing ')'.");
            return v;
        }
        if (c == '$') {
            ++pos_;
            const std::size_t start = pos_;
            while (pos_ < text_.size() && isNameChar(text_[pos_]))
                ++pos_;
            const std::string name = flybytext::lowerAscii(std::string_view(text_).substr(start, pos_ - start));
            if (name.empty()) {
                fail("Expected a variable name after '$'.");
                return 0.0;
            }
            double v = 0.0;
            // An empty resolver is tested first, because calling an empty std::function throws;
            // each variable then counts as undefined.
            if (!resolver_ || !resolver_(name, v)) {
                ok_ = false;
                message_ = "Undefined variable $" + name;
                return 0.0;
            }
            return v;
        }
        double v = 0.0;
        const std::size_t used = flybytext::parseNumberPrefix(std::string_view(text_).substr(pos_), v);
        if (used == 0) {
            fail("Expected a number, variable, or '('.");
            return 0.0;
        }
        pos_ += used;
        return v;
    }

    // Both references must outlive the parser, which evalFlybyExpression ensures by building and
    // running it within one call.
    const std::string& text_;
    const FlybyResolver& resolver_;
    std::size_t pos_ = 0;
    bool ok_ = true;
    int depth_ = 0;
    std::string message_;
};

} // namespace

bool evalFlybyExpression(const std::string& text, const FlybyResolver& resolver,
                         double& value, std::string* error)
{
    Parser parser(text, resolver);
    return parser.run(value, error);
}

} // namespace qve
