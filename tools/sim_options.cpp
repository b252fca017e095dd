/*
 * Turns the command line into a SimOptions or an error text. The parser goes through the arguments
 * once and looks each up in a table of flags and a table of options with a value, so a new option
 * needs a table row, not new parsing code. The first error ends the parse and discards what was
 * set before it; a repeated option takes its last value.
 */
#include "tools/sim_options.h"

#include <charconv>
#include <functional>
#include <string_view>

namespace nodeterm::sim {

namespace {

// Both bounds are allowed values. Text left over after the number, as in "5x", is refused, and out
// keeps its old value on failure.
template <typename Number>
bool ReadNumber(std::string_view text, Number min, Number max, Number& out) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < min || value > max)
    return false;
  out = value;
  return true;
}

using Setter = std::function<bool(SimOptions&, std::string_view)>;

struct ValueOption {
  const char* name;
  Setter set;
};

const ValueOption kValueOptions[] = {
    {"--link",
     [](SimOptions& o, std::string_view v) {
       o.link = std::string(v);
       return !v.empty();
     }},
    {"--pace",
     [](SimOptions& o, std::string_view v) { return ReadNumber(v, 0, 3600000, o.paceMs); }},
    {"--lines",
     [](SimOptions& o, std::string_view v) { return ReadNumber(v, 0L, 1L << 40, o.lines); }},
    {"--seconds",
     [](SimOptions& o, std::string_view v) { return ReadNumber(v, 0.001, 1e7, o.seconds); }},
    {"--seed",
     [](SimOptions& o, std::string_view v) {
       // The bounds span the whole type, so refusals come from the conversion itself: a minus sign
       // or a number beyond 64 bits.
       return ReadNumber(v, std::uint64_t{0}, ~std::uint64_t{0}, o.seed);
     }},
};

// The member pointer lets one loop set different flags, and lets two names share one.
struct FlagOption {
  const char* name;
  bool SimOptions::*flag;
};

const FlagOption kFlagOptions[] = {
    {"--flood", &SimOptions::flood},
    {"--verbose", &SimOptions::verbose},
    {"--help", &SimOptions::help},
    {"-h", &SimOptions::help},
};

}  // namespace

ParsedOptions ParseSimOptions(const std::vector<std::string>& args) {
  SimOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    bool known = false;
    for (const FlagOption& f : kFlagOptions) {
      // Only the exact name matches, so "--flood=1" ends up as an unknown argument.
      if (arg == f.name) options.*f.flag = known = true;
    }
    for (const ValueOption& v : kValueOptions) {
      const std::string_view name = v.name;
      std::string_view value;
      if (arg == name) {
        if (i + 1 == args.size()) return {std::nullopt, std::string(name) + " needs a value"};
        // Taken as the value whatever it looks like: "--link --flood" makes "--flood" the path.
        // The step of i keeps it from being parsed again as an option.
        value = args[++i];
      } else if (arg.size() > name.size() && arg.substr(0, name.size()) == name &&
                 arg[name.size()] == '=') {
        // For "--pace=250" the name has 6 characters, the '=' is at index 6 and the value starts
        // at 7.
        value = arg.substr(name.size() + 1);
      } else {
        continue;
      }
      if (!v.set(options, value))
        return {std::nullopt, "bad value for " + std::string(name) + ": " + std::string(value)};
      known = true;
    }
    if (!known) return {std::nullopt, "unknown argument: " + std::string(arg)};
  }
  return {options, {}};
}

// The defaults quoted here repeat those in SimOptions and have to be changed together with them.
const char* SimUsage() {
  return "usage: nodeterm-gateway-sim [--link PATH] [--pace MS] [--lines N] [--seconds S]\n"
         "                            [--flood] [--seed N] [--verbose]\n"
         "Plays a small sensor network behind a serial gateway on a pseudo-terminal. Prints the\n"
         "terminal's path on the first line, then every line received from it.\n"
         "  --link PATH  make PATH a symlink to the terminal (an existing symlink is replaced,\n"
         "               any other file is not); removed again on exit\n"
         "  --pace MS    milliseconds between two lines (default 500)\n"
         "  --lines N    stop after N lines\n"
         "  --seconds S  stop after S seconds\n"
         "  --flood      send lines as fast as the terminal takes them\n"
         "  --seed N     the network's random choices (default 1)\n"
         "  --verbose    print every line sent on stderr\n"
         "Lines are only sent while a program has the terminal open.\n";
}

}  // namespace nodeterm::sim
