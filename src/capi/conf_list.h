// The configuration as the C interface hands it out: a CONF_KV list.
#pragma once

#include <string_view>

#include "conf/kept_config.h"
#include "zantproxy.h"

namespace zantproxy::capi {

using core::ConfigText;
using core::Status;

// The entries of text as a malloc'ed CONF_KV list in file order; null when
// there are none or an entry cannot be allocated. A key or value that cannot
// be copied is left null.
CONF_KV* MakeConfList(std::string_view text) noexcept;

// A reading of the configuration (ReadConfigText) as such a list; one that
// failed part way gives the entries read before it. error, when given, gets
// the reading's failure (ENOENT for no configuration at all), or ENOMEM when
// the list could not be made.
CONF_KV* ConfListOf(const ConfigText& config, Status* error = nullptr) noexcept;

// Frees a list of MakeConfList; values (the password among them) are wiped
// first. Accepts null.
void FreeConfList(CONF_KV* head) noexcept;

}  // namespace zantproxy::capi
