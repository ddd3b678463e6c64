#pragma once
// The run command's language argument: a language's English name, its own
// name or its two-letter code, in any case ("German", "deutsch", "DE").

#include <optional>
#include <string>
#include <string_view>

#include "sim/LogicProTexts.h"

namespace simrunner {

std::optional<sim::Language> languageFromArgument(std::string_view argument);

// The usage line (and the languages it accepts) of the run command.
std::string runUsage();

}  // namespace simrunner
