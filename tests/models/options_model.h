// The launcher's option table worked out from its written rows on whole
// strings, with nothing of the launcher's code: what one option does to the
// JVM's option list, the runner's flags and the argument encoding. The
// second opinion that the option tests hold the parser against. The rows
// that read the vector further (-cp, -classpath, -jar), end the parse
// (-help, -h, -?, -fullversion) or refuse an option (the version-selection
// options and -splash:) have tests of their own; Modelled tells them apart.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace options_model {

struct Effect {
    std::vector<std::string> added;
    bool printVersion = false;
    bool jarVersion = false;
    bool suppressExitMessage = false;
    std::optional<int> encoding;  // the mode the option sets, if it sets one
    std::string err;              // what it prints on standard error
};

inline bool Prefix(const std::string &arg, const std::string &text)
{
    return arg.compare(0, text.size(), text) == 0;
}

inline bool Modelled(const std::string &arg)
{
    for (const char *exact : {"-cp", "-classpath", "-jar", "-help", "-h", "-?", "-fullversion",
                              "-jre-restrict-search", "-no-jre-restrict-search"})
        if (arg == exact)
            return false;
    return !Prefix(arg, "-version:") && !Prefix(arg, "-splash:");
}

// Modes: 0 the platform's encoding, 1 with escapes, 2 ISO 8859-1, 3 UTF-8.
inline Effect OneOption(const std::string &arg)
{
    static const struct {
        const char *old;
        const char *jvm;
    } renamed[] = {{"-verbosegc", "-verbose:gc"},   {"-t", "-Xt"},
                   {"-tm", "-Xtm"},                 {"-debug", "-Xdebug"},
                   {"-noclassgc", "-Xnoclassgc"},   {"-verify", "-Xverify:all"},
                   {"-verifyremote", "-Xverify:remote"}, {"-noverify", "-Xverify:none"}};
    Effect effect;
    if (arg == "-version") {
        effect.printVersion = true;
        return effect;
    }
    if (arg == "-Xjarversion") {
        effect.jarVersion = true;
        return effect;
    }
    if (arg == "-X" || arg == "-d32" || arg == "-d64" || arg == "-Xk4")
        return effect;
    for (const auto &row : renamed) {
        if (arg == row.old) {
            effect.added.push_back(row.jvm);
            return effect;
        }
    }
    if (arg == "-XXsuppressExitMessage") {
        effect.suppressExitMessage = true;
        return effect;
    }
    if (Prefix(arg, "-prof")) {
        // The character after "-prof" is passed over unread.
        effect.added.push_back("-Xrunhprof:cpu=old,file=" + (arg == "-prof" ? "java.prof" : arg.substr(6)));
        return effect;
    }
    for (const char *old : {"-ss", "-oss", "-ms", "-mx"}) {
        if (Prefix(arg, old)) {
            effect.added.push_back("-X" + arg.substr(1));
            return effect;
        }
    }
    if (arg == "-checksource" || arg == "-cs" || arg == "-noasyncgc") {
        effect.err = "Warning: " + arg + " option is no longer supported.\n";
        return effect;
    }
    if (arg == "-Xnoargsconversion") {
        effect.encoding = 2;
    } else if (Prefix(arg, "-Xargencoding")) {
        if (arg.size() > 13 && arg[13] == ':') {
            std::string mode = arg.substr(14);
            if (mode == "utf8")
                effect.encoding = 3;
            else if (mode == "file")
                effect.encoding = 0;
            else if (mode == "latin")
                effect.encoding = 2;
        } else {
            effect.encoding = 1;
        }
    }
    effect.added.push_back(arg);
    return effect;
}

} // namespace options_model
