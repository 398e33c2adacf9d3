// Reading the command's arguments, for the dense and the low-rank command
// alike: an option's value is written "--name value" or "--name=value".
#pragma once

#include <charconv>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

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

// What every command that solves one problem from files takes alike:
// DOMAIN A_FILE B_FILE, -E FILE, -o FILE, --check and --max-elements N, with
// "--" ending the options. A command's options hold these beside its own.
struct ProblemArguments {
    explicit ProblemArguments(uint64_t defaultMaxElements) : maxElements(defaultMaxElements) {}

    // Reads argv[1..argc): the arguments above here, every other one by
    // takeOwn (the command's own options), which throws a UsageError for an
    // argument it does not know.
    void parse(int argc, char** argv, const std::function<void(ArgumentReader&)>& takeOwn);
    // Takes the reader's argument when it is one of these (an operand, "--",
    // -E, -o, --check, --max-elements); false when it is not.
    bool take(ArgumentReader& arguments);
    // DOMAIN, A_FILE and B_FILE are given, and at most one file is "-" (the
    // standard input); a UsageError otherwise.
    void expectProblemFiles() const;
    // No -o, or -o -: the factor goes to the standard output.
    bool factorToStandardOutput() const { return outputFile.empty() || outputFile == "-"; }

    std::vector<std::string> positional;
    std::string eFile, outputFile;
    bool check = false;
    uint64_t maxElements;
    bool optionsEnded = false;
};
