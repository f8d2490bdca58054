// The configuration as the C interface hands it out: a CONF_KV list.
#pragma once

#include <string_view>

#include "platform/env.h"
#include "zantproxy.h"

namespace zantproxy::capi {

using core::Env;
using core::Status;

// The entries of text as a malloc'ed CONF_KV list in file order; null when
// there are none or an entry cannot be allocated. A key or value that cannot
// be copied is left null.
CONF_KV* MakeConfList(std::string_view text) noexcept;

// The configuration as readers see it (LoadConfig), as such a list; a read
// that fails part way gives the entries read before it. error, when given,
// gets the read's failure, or ENOMEM when the list could not be made.
// Throws std::bad_alloc only.
CONF_KV* ReadConfList(Env& env, Status* error = nullptr);

// Frees a list of MakeConfList; values (the password among them) are wiped
// first. Accepts null.
void FreeConfList(CONF_KV* head) noexcept;

}  // namespace zantproxy::capi
