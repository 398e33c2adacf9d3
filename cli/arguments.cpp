/*
 * Walks the argument vector with one index that taken values and operands also advance, so next()
 * continues after whatever was consumed.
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
    // A matching prefix means argument_ has at least length characters, so argument_[length] is at
    // worst the terminating null.
    return argument_ == option ||
           (argument_.compare(0, length, option) == 0 && argument_[length] == '=');
}

std::string ArgumentReader::value(const char* option) {
    const std::string prefix = std::string(option) + "=";
    if (argument_.compare(0, prefix.size(), prefix) == 0) return argument_.substr(prefix.size());
    if (index_ + 1 >= argc_) throw UsageError(std::string(option) + " needs a value");
    return argv_[++index_];
}

bool ArgumentReader::takeOperand(std::string& operand) {
    if (index_ + 1 >= argc_ || argv_[index_ + 1][0] == '-') return false;
    operand = argv_[++index_];
    return true;
}
