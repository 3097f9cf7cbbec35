// Fixed session keys of the sealed-frame targets; make_seeds.py seals the seeds with the same.
#pragma once

#include "secure/handshake_result.h"

inline kelu::secure::SessionKeys fuzz_session_keys() {
    kelu::secure::SessionKeys keys;
    keys.client_to_host.fill(0x11);
    keys.host_to_client.fill(0x22);
    return keys;
}
