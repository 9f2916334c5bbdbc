#include <libsecret/secret.h>

#include <string>

#include "auth/secret_store.h"

namespace orvex {
namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {
      "example.sorvik.orvex-launcher.SignIn",
      SECRET_SCHEMA_NONE,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

Error take_error(GError* err, const char* fallback) {
  std::string text = err && err->message ? err->message : fallback;
  if (err) g_error_free(err);
  return Error(std::move(text));
}

class LibsecretStore final : public SecretStore {
 public:
  Result<std::string> find(std::string_view service, std::string_view user) override {
    std::string s(service), u(user);
    GError* err = nullptr;
    gchar* secret = secret_password_lookup_sync(schema(), nullptr, &err, "service", s.c_str(),
                                                "username", u.c_str(), nullptr);
    if (err) return fail(take_error(err, "secret service error"));
    if (!secret) return fail("no matching entry found in secure storage");
    std::string out(secret);
    secret_password_free(secret);
    return out;
  }

  Status store(std::string_view service, std::string_view user, std::string_view secret) override {
    std::string s(service), u(user), value(secret);
    std::string label = s + " (" + u + ")";
    GError* err = nullptr;
    gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                             value.c_str(), nullptr, &err, "service", s.c_str(),
                                             "username", u.c_str(), nullptr);
    if (!ok || err) return fail(take_error(err, "the secret service refused the secret"));
    return {};
  }

  Status remove(std::string_view service, std::string_view user) override {
    std::string s(service), u(user);
    GError* err = nullptr;
    gboolean removed = secret_password_clear_sync(schema(), nullptr, &err, "service", s.c_str(),
                                                  "username", u.c_str(), nullptr);
    if (err) return fail(take_error(err, "secret service error"));
    if (!removed) return fail("no matching entry found in secure storage");
    return {};
  }
};

}  // namespace

std::shared_ptr<SecretStore> desktop_secret_store() { return std::make_shared<LibsecretStore>(); }

}  // namespace orvex
