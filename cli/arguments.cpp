/*
 * Walks the command line with one cursor and sorts it into the problem's operands and options.
 * parse advances the reader and offers each argument to take; what take declines goes to the
 * command's own handler. Reading a value can move the cursor on, so a consumed value does not come
 * up again as an argument. expectProblemFiles checks what parse has stored and so has to follow
 * it.
 */
#include "cli/arguments.h"

#include <cstring>

bool ArgumentReader::next() {
    if (++index_ >= argc_) return false;
    argument_ = argv_[index_];
    return true;
}

bool ArgumentReader::is(const char* option) const {
    const size_t length = std::strlen(option);
    return argument_ == option ||
           (argument_.compare(0, length, option) == 0 && argument_[length] == '=');
}

std::string ArgumentReader::value(const char* option) {
    const std::string prefix = std::string(option) + "=";
    if (argument_.compare(0, prefix.size(), prefix) == 0) return argument_.substr(prefix.size());
    // The next argument is taken even when it starts with '-', which lets "-o -" through.
    if (index_ + 1 >= argc_) throw UsageError(std::string(option) + " needs a value");
    return argv_[++index_];
}

bool ArgumentReader::takeOperand(std::string& operand) {
    if (index_ + 1 >= argc_ || argv_[index_ + 1][0] == '-') return false;
    operand = argv_[++index_];
    return true;
}

bool ProblemArguments::take(ArgumentReader& arguments) {
    const std::string& argument = arguments.argument();
    // A lone "-" counts as an operand, and so does everything after "--".
    if (optionsEnded || argument.empty() || argument[0] != '-' || argument == "-") {
        positional.push_back(argument);
    } else if (argument == "--") {
        optionsEnded = true;
    } else if (argument == "-E") {
        eFile = arguments.value("-E");
    } else if (argument == "-o") {
        outputFile = arguments.value("-o");
    } else if (argument == "--check") {
        check = true;
    } else if (arguments.is("--max-elements")) {
        maxElements = parsePositive<uint64_t>("--max-elements", arguments.value("--max-elements"));
    } else {
        return false;
    }
    return true;
}

void ProblemArguments::parse(int argc, char** argv,
                             const std::function<void(ArgumentReader&)>& takeOwn) {
    ArgumentReader arguments(argc, argv);
    while (arguments.next()) {
        if (!take(arguments)) takeOwn(arguments);
    }
}

void ProblemArguments::expectProblemFiles() const {
    if (positional.size() != 3) {
        throw UsageError(positional.size() < 3 ? "DOMAIN, A_FILE and B_FILE are needed"
                                               : "too many arguments");
    }
    // Each comparison adds 0 or 1, so "-" for both A_FILE and B_FILE makes 2 and is refused. The
    // size check above keeps the indices in range.
    if ((positional[1] == "-") + (positional[2] == "-") + (eFile == "-") > 1) {
        throw UsageError("only one of A_FILE, B_FILE and -E FILE can be - (the standard input)");
    }
}
