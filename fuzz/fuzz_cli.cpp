// Command lines of arbitrary bytes, the input split at NUL bytes into the
// arguments after the program path: a refusal has a text, and an accepted
// line is help or the command its first argument names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include "cli.h"
#include "kiv_base/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> arguments{"kiv-node"};
    if (size > 0) {
        arguments.emplace_back();
        for (std::size_t i = 0; i < size; ++i) {
            if (data[i] == 0)
                arguments.emplace_back();
            else
                arguments.back() += static_cast<char>(data[i]);
        }
    }
    auto r = kiv_node::Cli::parse(arguments);
    if (!r.ok()) {
        if (r.error().empty()) std::abort();
        return 0;
    }
    const bool help = std::holds_alternative<kiv_node::CommandKind::Help>(r->command.value);
    const std::string word = arguments.size() > 1 ? kiv_base::utf8_lossy(arguments[1]) : std::string("help");
    if (!help && kiv_node::command_word(r->command) != word) std::abort();
    return 0;
}
