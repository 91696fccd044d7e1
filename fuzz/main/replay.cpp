// Replays every input kept in a corpus directory through the target's
// FuzzOne, so that the tests check the inputs the fuzzer found without a
// fuzzer. A broken property aborts with its message; an empty or missing
// corpus fails too.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_support.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s CORPUS-DIR\n", argv[0]);
        return 2;
    }
    // Read before the target moves into its private tree.
    std::vector<std::pair<std::string, std::string>> inputs;
    for (const std::string &name : files::List(argv[1])) {
        bool ok = false;
        std::string data = fuzz::ReadFile(std::string(argv[1]) + "/" + name, &ok);
        if (!ok) {
            fprintf(stderr, "cannot read %s/%s\n", argv[1], name.c_str());
            return 1;
        }
        inputs.emplace_back(name, std::move(data));
    }
    if (inputs.empty()) {
        fprintf(stderr, "no inputs in %s\n", argv[1]);
        return 1;
    }
    for (const auto &[name, data] : inputs) {
        fprintf(stderr, "%s\n", name.c_str());
        FuzzOne(reinterpret_cast<const uint8_t *>(data.data()), data.size());
    }
    printf("replayed %zu inputs of %s\n", inputs.size(), argv[1]);
    return 0;
}
