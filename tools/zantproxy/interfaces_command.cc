// interfaces: the network interfaces the decision compares against.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "command.h"
#include "net/interfaces.h"
#include "output.h"
#include "platform/env.h"
#include "proxy_export.h"
#include "zantproxy.h"

namespace zantproxy::tool {
namespace {

struct InterfacesOptions {
  std::string mode = "logical";
  JsonOption json;
};

std::string HwAddress(const unsigned char* h) {
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", h[0], h[1], h[2], h[3], h[4],
                h[5]);
  return text;
}

// The table's fixed-size texts, without trusting them to be terminated.
std::string Field(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

// One IPv4 address of an interface as the decision takes it.
struct Address {
  std::string label, ip, netmask;
};

// A selection by its name, as the table's call and the decision's list
// each take it.
struct Selection {
  std::string_view name;
  unsigned table_mode;
  core::InterfaceMode list_mode;
};
constexpr Selection kSelections[] = {
    {"physical", INTERFACE_SELECT_PHYSICAL, core::InterfaceMode::kPhysical},
    {"logical", INTERFACE_SELECT_LOGICAL, core::InterfaceMode::kLogical},
    {"all", INTERFACE_SELECT_ALL, core::InterfaceMode::kAll},
};

int Interfaces(const InterfacesOptions& o) {
  const Selection* selection = nullptr;
  for (const Selection& s : kSelections) {
    if (o.mode == s.name) selection = &s;
  }
  if (selection == nullptr)
    return UsageError("unknown interface selection " + Quoted(o.mode) +
                      " (physical, logical, all)");
  // A table larger than any appliance has; the call says how many it filled.
  std::vector<INTERFACE_INFO> table(1024);
  int n = GetInterfaceInfo(table.data(), static_cast<int>(table.size()), selection->table_mode);
  if (n < 0) return Failure("cannot list the network interfaces");
  // Every address of each interface, which the table, one entry per
  // interface, does not give: the decision's own list of the same
  // selection. An interface that came or went between the two is shown as
  // the table has it.
  core::InterfaceList list;
  if (core::ListInterfaces(core::Env::Default(), selection->list_mode, list) < 0)
    return Failure("cannot list the addresses of the network interfaces");
  auto addresses_of = [&](const std::string& name) {
    std::vector<Address> out;
    for (const core::InterfaceEntry& e : list)
      if (e.has_address && name == e.name)
        out.push_back({Field(e.label, sizeof e.label), Dotted(e.address), Dotted(e.netmask)});
    return out;
  };

  Json out = Json::array();
  for (int i = 0; i < n; ++i) {
    const INTERFACE_INFO& e = table[static_cast<size_t>(i)];
    std::string name = Field(e.szName, sizeof e.szName);
    std::string ip = Field(e.szIP, sizeof e.szIP);
    std::string mask = Field(e.szNetmask, sizeof e.szNetmask);
    const std::vector<Address> addresses = addresses_of(name);
    if (o.json.on()) {
      Json all = Json::array();
      for (const Address& a : addresses)
        all.push_back(
            {{"ip", a.ip}, {"netmask", a.netmask}, {"label", InterfaceNameJson(a.label)}});
      out.push_back({{"name", InterfaceNameJson(name)},
                     {"hw_address", HwAddress(e.abHwAddr)},
                     {"ip", ip.empty() ? Json() : Json(ip)},
                     {"netmask", mask.empty() ? Json() : Json(mask)},
                     {"running", e.nLinkState != 0},
                     {"flags", e.nFlags},
                     {"addresses", std::move(all)}});
      continue;
    }
    const char* running = e.nLinkState ? "running" : "not-running";
    std::printf("%-15s %s %-15s %-15s %s\n", Escaped(name).c_str(), HwAddress(e.abHwAddr).c_str(),
                ip.empty() ? "-" : Escaped(ip).c_str(), mask.empty() ? "-" : Escaped(mask).c_str(),
                running);
    // The others, each under its label, in the kernel's order.
    bool first_shown = false;
    for (const Address& a : addresses) {
      if (!first_shown && a.label == name && a.ip == ip && a.netmask == mask) {
        first_shown = true;
        continue;
      }
      std::printf("%-15s %s %-15s %-15s %s\n", Escaped(a.label).c_str(),
                  HwAddress(e.abHwAddr).c_str(), a.ip.c_str(), a.netmask.c_str(), running);
    }
  }
  if (o.json.on()) PrintJson(out, o.json.form());
  return kOk;
}

}  // namespace

void RegisterInterfacesCommand(Registry& registry) {
  auto o = std::make_shared<InterfacesOptions>();
  registry.Add(
      "interfaces", "List the network interfaces that are up, as the decision sees them",
      [o] { return Interfaces(*o); },
      [o](CLI::App& sub) {
        sub.add_option("selection", o->mode, "physical, logical (the default) or all");
        o->json.AddTo(&sub,
                      "Print a JSON array of {name, hw_address, ip, netmask, running, flags, "
                      "addresses} objects");
      });
}

}  // namespace zantproxy::tool
