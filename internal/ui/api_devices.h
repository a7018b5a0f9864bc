#pragma once
// The companion app's device routes, as pure pieces the handlers are built
// from: a driver's health in the app's words, the add card that signs a
// maker in again, a form's fields as JSON and JSON changes written back
// through the form engine (so the engine's checks apply exactly as when the
// web page's form is posted), and a Hue lamp name's cleaning.
//
//   Object values = page.Values.value_or(Object{});
//   if (auto r = patchValues(*page.Form, values, {{"seconds", "42"}}); !r) ...  // "Not saved: " + text
//   for (const formField& f : page.Form->view(values).Fields) json += apiValue(f);
//
// Thread-safety: plain functions without state.
// Errors: patchValues gives the first change's error ("no choice called
// \"x\"", "Seconds: that isn't a integer", "light 2: Name: ..."), formValue
// the error of one value ("Seconds: that isn't a integer").
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/health/status.h"
#include "internal/ui/form.h"
#include "internal/ui/integration.h"
#include "platform/json.h"
#include "platform/error.h"

namespace brivanta::ui {

// A device state word ("working", "trouble", ...) and its sentence.
struct apiState {
  std::string Word;
  std::string Text;
};

// The state of the driver behind a device, in the app's words.
[[nodiscard]] apiState driverStatus(const health::Status& s);
// Whether an error text asks for signing in again ("refresh token",
// "401", "password", ... in any case).
[[nodiscard]] bool needsSignIn(std::string_view err);
// The ID of the first maker card (not a setup, manage or remove card) whose
// name or ID equals maker without regard to case; empty when none.
[[nodiscard]] std::string makerID(const std::vector<Integration>& ins, std::string_view maker);

// One change of a device's settings: a key and its value's raw JSON text.
using apiChange = std::pair<std::string, std::string>;

// The members of a request body's "values" object (its key matched without
// regard to case, as any body key), each with its raw JSON text; a later
// member of one name wins, and null is no members. None when the body or
// "values" is no object.
[[nodiscard]] std::optional<std::map<std::string, std::string>> apiValues(std::string_view raw);

// Choices in the app's form: {"value", "label", "checked" when set}.
[[nodiscard]] platform::json::OrderedJson apiOptions(const std::vector<Option>& opts);

// The text a form input would carry for the raw JSON value, for field.
[[nodiscard]] platform::Result<std::string> formValue(std::string_view raw, const Field& field);
// Applies changes to values through the form engine; stops at the first
// error (values may then hold the changes made before it).
[[nodiscard]] platform::Result<void> patchValues(const Form& form, Object& values,
                                                 const std::vector<apiChange>& changes);
// The JSON text of a shown field's value: a bool, a list of lines, a bare
// number, a text, or null when empty.
[[nodiscard]] std::string apiValue(const formField& f);

// A Hue lamp name with white space runs made one blank and the ends
// trimmed, and whether it is 1 to 32 bytes of valid UTF-8.
[[nodiscard]] std::pair<std::string, bool> cleanHueName(std::string_view name);

}  // namespace brivanta::ui
