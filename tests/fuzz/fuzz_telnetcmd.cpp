// The Telnet command filter on arbitrary client bytes cut into receives at
// arbitrary points: what is left as typed never depends on where the cuts
// fall, is never longer than what came, and is only bytes that came.
#include "protocols/telnetcmd.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <string>

static const char OFFER[] = "\xff\xfd\x25\xff\xfb\x01\xff\xfb\x03\xff\xfd\x27\xff\xfd\x1f"
                            "\xff\xfd\x00\xff\xfb\x00";

// Filters input in receives whose sizes come from cuts (each 1 to 16 bytes).
static std::string filtered(const std::string &input, const uint8_t *cuts, size_t cutCount,
                            TelnetFilter *filter)
{
    initTelnetFilter(filter, OFFER, (int)sizeof OFFER - 1, 512);
    std::string typed;
    size_t at = 0, next = 0;
    while (at < input.size()) {
        size_t size = cutCount ? (size_t)(cuts[next++ % cutCount] % 16) + 1 : input.size();
        if (size > input.size() - at)
            size = input.size() - at;
        std::string got = input.substr(at, size);
        int kept = filterTelnet(filter, &got[0], (int)got.size());
        if (kept < 0 || (size_t)kept > got.size())
            abort();
        typed.append(got, 0, (size_t)kept);
        at += size;
        // An Authentication subnegotiation's message never outgrows it.
        int command;
        std::string token;
        if (takeTelnetAuth(filter, &command, &token) && token.size() > input.size())
            abort();
    }
    return typed;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    size_t cutCount = data[0] % 8;
    if (cutCount + 1 > size)
        return 0;
    std::string input((const char *)data + 1 + cutCount, size - 1 - cutCount);
    TelnetFilter whole, cut;
    std::string once = filtered(input, NULL, 0, &whole);
    std::string pieces = filtered(input, data + 1, cutCount, &cut);
    if (once != pieces || whole.answered != cut.answered ||
        whole.commandBytes != cut.commandBytes || once.size() > input.size())
        abort();
    return 0;
}
