// Arithmetic over numbers and $variables for the arguments of the flyby
// language: + - * / with unary signs binding tightest, parentheses, and
// variables answered by a caller-given resolver (names arrive lower-cased,
// without the '$'). Result by reference; bool plus error text, which may be
// null.
#pragma once

#include <functional>
#include <string>

namespace qve {

using FlybyResolver = std::function<bool(const std::string& name, double& value)>;

// Evaluates text. On failure value is meaningless and error (when given)
// holds the one message that stands at the end of the parse.
bool evalFlybyExpression(const std::string& text, const FlybyResolver& resolver,
                         double& value, std::string* error);

} // namespace qve
