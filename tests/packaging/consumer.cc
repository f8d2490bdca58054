// The C++ wrapper compiles as strict C++17 against the installed headers.
#include <zantproxy.hpp>

#include <cstdio>
#include <string>

// Every part of the wrapper, compiled but never run: running this program
// must not read the machine's configuration.
[[maybe_unused]] static bool UseTheWrapper(const std::string& url) {
  using zantproxy::Settings;
  std::optional<Settings> settings = Settings::Load();
  std::optional<zantproxy::Server> server = zantproxy::Server::Load(zantproxy::ProxyType::kHttps);
  if (!settings || !server) return false;
  std::optional<std::string> password = settings->password();
  if (password) zantproxy::WipeSecret(*password);
  std::optional<std::string> auth = zantproxy::ProxyCredentials();
  if (auth) zantproxy::WipeSecret(*auth);
  return settings->set(Settings::Switch::kBypass, settings->get(Settings::Switch::kProxy)) &&
         settings->set_user(settings->user().value_or("")) && settings->set_password("") &&
         server->set_host(server->host().value_or("")) &&
         server->set_port(server->port().value_or("")) && settings->Save() && server->Save() &&
         zantproxy::ProxyAddress(server->type()).has_value() &&
         zantproxy::NeedsProxy(url).has_value() && zantproxy::ProxyAddressFor(url).has_value();
}

int main() {
  std::string secret = "not kept";
  zantproxy::WipeSecret(secret);
  if (!secret.empty()) return 1;
  std::puts(ZANTProxyStrError(0));
  return 0;
}
