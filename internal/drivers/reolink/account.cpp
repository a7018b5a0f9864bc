/*
 * One table of keys and member pointers drives both reading and writing of a saved camera, so a
 * key added, renamed or moved there changes both directions together.
 */
#include "internal/drivers/reolink/account.h"

#include "platform/json_record.h"

namespace brivanta::drivers::reolink {

namespace {

using platform::json::Opt;

// The record's keys in the file's order.
constexpr platform::json::Field<ReolinkAccount> kReolinkAccountFields[] = {
    {"uid", &ReolinkAccount::UID, Opt::kYes},
    {"serial", &ReolinkAccount::Serial, Opt::kYes},
    {"address", &ReolinkAccount::Address},
    {"name", &ReolinkAccount::Name, Opt::kYes},
    {"model", &ReolinkAccount::Model, Opt::kYes},
    {"password", &ReolinkAccount::Password},
    {"stream", &ReolinkAccount::Stream, Opt::kYes},
    {"hook", &ReolinkAccount::Hook, Opt::kYes},
    {"mail", &ReolinkAccount::Mail, Opt::kYes},
    {"keep_awake", &ReolinkAccount::KeepAwake, Opt::kYes},
    {"secure_video", &ReolinkAccount::SecureVideo, Opt::kYes},
    {"main_width", &ReolinkAccount::MainWidth, Opt::kYes},
    {"main_height", &ReolinkAccount::MainHeight, Opt::kYes},
    {"main_fps", &ReolinkAccount::MainFPS, Opt::kYes},
    {"views", &ReolinkAccount::Views, Opt::kYes},
    {"camera_off", &ReolinkAccount::CameraOff, Opt::kYes},
    {"global_off", &ReolinkAccount::GlobalOff, Opt::kYes},
    {"tier_off", &ReolinkAccount::TierOff, Opt::kYes},
};

}  // namespace

// A record that does not decode comes back as the error, for the caller to handle.
platform::Result<ReolinkAccount> ReolinkAccount::fromJSON(const platform::json::OrderedJson& j) {
  return platform::json::DecodeRecord(j, kReolinkAccountFields);
}

// Address and password are not optional, so they are written even when empty: a record holding
// just Serial "S1" gives serial, address and password, in that order.
platform::json::OrderedJson ReolinkAccount::toJSON() const { return platform::json::EncodeRecord(*this, kReolinkAccountFields); }

// An empty result can mean no saved camera or a list that failed to decode; serveReolinkMail
// starts no server in either case.
std::vector<ReolinkAccount> savedList(const accounts::Accounts& a) { return accounts::ListOf<ReolinkAccount>(a, "reolink"); }

}  // namespace brivanta::drivers::reolink
