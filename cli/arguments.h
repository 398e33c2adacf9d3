// Reading the command's arguments, for the dense and the low-rank command
// alike: an option's value is written "--name value" or "--name=value".
#pragma once

#include <charconv>
#include <stdexcept>
#include <string>
#include <type_traits>

// A command line the command cannot take: reported with the usage hint,
// exit status 2.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Walks argv[1..argc) one argument at a time.
class ArgumentReader {
  public:
    ArgumentReader(int argc, char** argv) : argc_(argc), argv_(argv) {}

    // Moves to the next argument; false after the last.
    bool next();
    const std::string& argument() const { return argument_; }
    // The argument is option, or option=VALUE.
    bool is(const char* option) const;
    // The option's value: what follows '=' in this argument, else the next
    // argument (consumed).
    std::string value(const char* option);
    // Takes the next argument as an optional operand of this one when there
    // is one that is not an option.
    bool takeOperand(std::string& operand);

  private:
    int argc_;
    char** argv_;
    int index_ = 0;
    std::string argument_;
};

// text as a positive number of its type, or a UsageError naming option.
template <typename Number>
Number parsePositive(const std::string& option, const std::string& text) {
    Number value{};
    const char* last = text.data() + text.size();
    const auto [end, error] = std::from_chars(text.data(), last, value);
    if (error != std::errc() || end != last || !(value > 0)) {
        const char* kind = std::is_integral_v<Number> ? "integer" : "number";
        throw UsageError(option + " needs a positive " + kind + ", not '" + text + "'");
    }
    return value;
}
