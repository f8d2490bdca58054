/*
 * Lists, at compile time, the configuration keys the answers look up, each at the position its
 * AnswerKey names, and hands out that one shape.
 */
#include "record/answer_config.h"

#include <array>
#include <string_view>

#include "record/config_keys.h"

namespace zantproxy::core {
namespace {

constexpr std::array<std::string_view, 11> kIndexed = {
    keys::kSwitches[0].name,      keys::kSwitches[1].name,      keys::kSwitches[2].name,
    keys::kSwitches[3].name,      keys::kHttpServer.host.name,  keys::kHttpServer.port.name,
    keys::kHttpsServer.host.name, keys::kHttpsServer.port.name, keys::kUser.name,
    keys::kPassword.name,         keys::kBypassHosts.name,
};
// 10 + 1 = 11 keys. This checks the count only: a swapped pair would compile and mix up two
// answers.
static_assert(kIndexed.size() == kBypassHostsKey + 1);
static_assert(kIndexed.size() <= ConfigIndex::kMaxKeys);

constexpr ConfigShape kShape = {.secret_key = keys::kPassword.name, .indexed = kIndexed};

}  // namespace

const ConfigShape& AnswerShape() noexcept { return kShape; }

}  // namespace zantproxy::core
