// What jvm.cfg and the VM choice must give, worked out from their rules on
// plain strings and nothing of the launcher's but the type values: the
// expected results of the jvm_cfg and vm_choice targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "java.h"

namespace cfg_model {

struct VM {
    std::string name;
    int vmType;
    std::string word; // the alias or the server-class name; empty for the other types
};

const char kBlanks[] = " \t";

// The text up to the first blank or tab, and where the next word starts.
inline std::string FirstWord(const std::string &text, std::string *rest)
{
    size_t end = text.find_first_of(kBlanks);
    size_t next = end == std::string::npos ? text.size() : text.find_first_not_of(kBlanks, end);
    *rest = next == std::string::npos ? "" : text.substr(next);
    return text.substr(0, end == std::string::npos ? text.size() : end);
}

// One line as read, its newline gone; false when it adds no entry.
inline bool ParseLine(const std::string &line, VM *vm)
{
    static const struct {
        const char *word;
        int vmType;
    } keywords[] = {
        {"KNOWN", VM_KNOWN}, {"ALIASED_TO", VM_ALIASED_TO}, {"WARN", VM_WARN},
        {"IGNORE", VM_IGNORE}, {"ERROR", VM_ERROR}, {"IF_SERVER_CLASS", VM_IF_SERVER_CLASS},
    };
    std::string typeAndRest;
    vm->name = FirstWord(line, &typeAndRest);
    if (typeAndRest.empty())
        return false;
    vm->vmType = VM_KNOWN;
    for (const auto &keyword : keywords) {
        if (typeAndRest.starts_with(keyword.word)) {
            vm->vmType = keyword.vmType;
            break;
        }
    }
    vm->word.clear();
    if (vm->vmType == VM_ALIASED_TO || vm->vmType == VM_IF_SERVER_CLASS) {
        std::string rest;
        FirstWord(typeAndRest, &rest);
        std::string ignored;
        vm->word = FirstWord(rest, &ignored);
        return !vm->word.empty();
    }
    return true;
}

// The table of a jvm.cfg: lines of at most 4115 bytes (a longer one is read
// in pieces that count as lines), each read as text up to a NUL byte;
// comments begin with '#'. Only a newline is dropped from a line's end.
inline std::vector<VM> Table(const uint8_t *data, size_t size)
{
    const size_t longest = 4115;
    std::vector<VM> table;
    const char *text = reinterpret_cast<const char *>(data);
    for (size_t start = 0; start < size;) {
        size_t length = 0;
        while (start + length < size && length < longest && text[start + length++] != '\n') {
        }
        std::string line(text + start, length);
        start += length;
        line = line.substr(0, line.find('\0'));
        if (line.starts_with('#'))
            continue;
        if (line.ends_with('\n'))
            line.pop_back();
        VM vm;
        if (ParseLine(line, &vm))
            table.push_back(vm);
    }
    return table;
}

// The first entry of that name, behind at most one "-J"; -1 for none.
inline int Find(const std::vector<VM> &table, std::string name)
{
    if (name.starts_with("-J"))
        name.erase(0, 2);
    for (size_t i = 0; i < table.size(); i++)
        if (table[i].name == name)
            return static_cast<int>(i);
    return -1;
}

// A VM name as a library directory: without its first character, the '-'.
inline std::string Directory(const std::string &name)
{
    return name.empty() ? name : name.substr(1);
}

struct Choice {
    bool endsProcess; // an ERROR type, an alias of nothing, a cycle of aliases
    std::string type;
    std::vector<std::string> kept;
};

// The VM type that the arguments behind the program name (args[0]) choose
// from a table of at least one entry, with JDK_ALTERNATE_VM unset.
inline Choice Choose(const std::vector<VM> &table, const std::vector<std::string> &args, bool serverClass)
{
    Choice choice{false, "", {args[0]}};
    bool typeSet = false;
    int chosen = -1;
    for (size_t i = 1; i < args.size(); i++) {
        const std::string &arg = args[i];
        int index = arg.starts_with('-') ? Find(table, arg) : -1;
        if (index >= 0) {
            chosen = index;
            choice.type = Directory(table[index].name);
            typeSet = true;
        } else if (arg.starts_with("-XXaltjvm=") || arg.starts_with("-J-XXaltjvm=")) {
            chosen = -1;
            choice.type = arg.substr(arg.find('=') + 1);
            typeSet = true;
        } else {
            choice.kept.push_back(arg);
        }
    }
    const VM &first = table[0];
    if (!typeSet) {
        bool exchange = first.vmType == VM_IF_SERVER_CLASS && serverClass;
        choice.type = Directory(exchange ? first.word : first.name);
        return choice;
    }
    if (chosen < 0)
        return choice;

    // An alias chain either reaches an entry that is no alias, or names
    // nothing, or comes back to an entry it has passed.
    std::vector<bool> passed(table.size(), false);
    while (table[chosen].vmType == VM_ALIASED_TO) {
        passed[chosen] = true;
        int next = Find(table, table[chosen].word);
        if (next < 0 || passed[next]) {
            choice.endsProcess = true;
            return choice;
        }
        chosen = next;
        choice.type = Directory(table[chosen].name);
    }
    switch (table[chosen].vmType) {
    case VM_ERROR:
        choice.endsProcess = true;
        break;
    case VM_WARN:
    case VM_IGNORE:
        choice.type = Directory(first.name);
        break;
    default:
        break;
    }
    return choice;
}

} // namespace cfg_model
