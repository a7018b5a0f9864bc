#pragma once
// The Ring add card's steps: the e-mail and password the user has for the
// Ring app, then the verification code when Ring sends one; then the account
// is saved with its devices as "ring login" saves it, and the card shows
// what was found and which cameras still have to be added to the Home app.
// The password lives only in the flow's kept values, for the length of the
// flow; what is saved is the refresh token Ring hands out.
//
//   auto submit = ringSubmit(bridgeDir, codeField);   // the card's Submit
//   auto next = submit(ctx, 0, form, kept);
//
// Kept values: "email" (as typed, trimmed), "password" (as typed) and
// "hardware" (the hardware ID this sign-in uses, the saved account's when
// the e-mail is saved).
//
// Thread-safety: every call makes its own client; several flows may run at
// once.
// Errors: the sentences shown in the form ("enter the email and password
// you use in the Ring app", "that code isn't right; check it and try
// again", "Ring refused the email or password", "couldn't sign in to Ring:
// <cause>", "signed in, but couldn't list the Ring devices: <cause>"); the
// accounts file's as they are.
#include <map>
#include <string>

#include "internal/driver/builtin.h"
#include "internal/drivers/ring/cli.h"
#include "internal/ui/integration.h"

namespace brivanta::drivers::ring {

// The card's Submit bound to the bridge folder; code is the field the second
// step asks for.
[[nodiscard]] driver::addStep ringSubmit(const std::string& bridgeDir, const ui::AddField& code,
                                         const ringDeps& deps = {});

// The finishing step once the client is signed in: saves the sign-in and the
// devices, and lists what the account now holds.
[[nodiscard]] platform::Result<ui::Result> ringFinish(const platform::Context& ctx, const std::string& bridgeDir,
                                                      const std::shared_ptr<Client>& c, RingAccount acct,
                                                      const ringDeps& deps);

}  // namespace brivanta::drivers::ring
