/*
 * Sorts command-line words into flags, values and positionals against a table of option specs, and
 * turns value text into checked integers. parse_args files each option under its canonical name,
 * whichever spelling was typed, so callers look up one name. It leaves values as text; callers
 * pass them to parse_int or parse_int_list with their own limits. option_list formats the same
 * kind of table for the usage text.
 */
#include "cli_args.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

const std::string *ParsedArgs::value(const std::string &name) const
{
    auto it = values.find(name);
    return it == values.end() ? nullptr : &it->second;
}

static const OptionSpec *find_option(const std::vector<OptionSpec> &options, const std::string &word)
{
    for (const OptionSpec &o : options)
        if (word == o.name || (o.alias && word == o.alias))
            return &o;
    return nullptr;
}

bool parse_args(const std::vector<OptionSpec> &options, size_t min_positional, long max_positional,
                int argc, char **argv, ParsedArgs &out, std::string &error)
{
    bool options_done = false;
    for (int i = 0; i < argc; ++i) {
        std::string word = argv[i];
        // A lone "-" is shorter than two characters and so counts as a positional, as does an
        // empty word.
        if (options_done || word.size() < 2 || word[0] != '-') {
            out.positionals.push_back(word);
            continue;
        }
        if (word == "--") {
            options_done = true;
            continue;
        }
        if (word == "--help" || word == "-h") {
            out.help = true;
            continue;
        }
        std::string inline_value;
        bool has_inline = false;
        size_t eq = word.find('=');
        // The first '=' splits, so "--output=a=b" yields the value "a=b". Short options are not
        // split: "-o=x" is looked up whole.
        if (word.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            inline_value = word.substr(eq + 1);
            word.resize(eq);
            has_inline = true;
        }
        const OptionSpec *opt = find_option(options, word);
        if (!opt) {
            error = "unknown option '" + word + "'";
            return false;
        }
        if (!opt->takes_value()) {
            if (has_inline) {
                error = "option '" + word + "' takes no value";
                return false;
            }
            out.flags.insert(opt->name);
            continue;
        }
        if (has_inline) {
            // A repeated option overwrites its earlier value, so the last one wins.
            out.values[opt->name] = inline_value;
        } else if (i + 1 < argc) {
            // The next word is taken whatever it looks like, which lets "-o -" and "--scale -1"
            // through.
            out.values[opt->name] = argv[++i];
        } else {
            error = "option '" + word + "' needs a value";
            return false;
        }
    }
    // Help skips the count checks below, but an unknown option or missing value has already failed
    // in the loop.
    if (out.help)
        return true;
    if (out.positionals.size() < min_positional) {
        error = min_positional == 1 ? "missing FILE argument" : "missing arguments";
        return false;
    }
    if (max_positional >= 0 && out.positionals.size() > static_cast<size_t>(max_positional)) {
        error = "unexpected argument '" + out.positionals[static_cast<size_t>(max_positional)] + "'";
        return false;
    }
    return true;
}

bool parse_int(const std::string &text, long lo, long hi, long &out)
{
    if (text.empty())
        return false;
    // strtol sets errno on overflow but does not clear it on success, so an old error would
    // otherwise reject a good number.
    errno = 0;
    char *end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != '\0' || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

bool parse_int_list(const std::string &text, long lo, long hi, size_t max_count, std::vector<long> &out)
{
    out.clear();
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(',', start);
        std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        long v;
        // Empty items fail in parse_int, so "1,,2" and "1," are refused. The count is tested
        // before the append, so item max_count + 1 fails; `out` then still holds the earlier
        // items.
        if (!parse_int(item, lo, hi, v) || out.size() == max_count)
            return false;
        out.push_back(v);
        if (comma == std::string::npos)
            return true;
        start = comma + 1;
    }
}

std::string option_list(const std::vector<OptionSpec> &options)
{
    std::vector<std::string> heads;
    size_t width = 0;
    for (const OptionSpec &o : options) {
        // Four blanks take the place of "-o, ", which keeps the long names in one column.
        std::string head = std::string(o.alias ? o.alias : "") + (o.alias ? ", " : "    ") + o.name;
        if (o.takes_value())
            head += std::string(" ") + o.value_name;
        width = std::max(width, head.size());
        heads.push_back(head);
    }
    std::string s;
    for (size_t i = 0; i < options.size(); ++i)
        s += "  " + heads[i] + std::string(width - heads[i].size() + 2, ' ') + options[i].help + "\n";
    return s;
}
