#pragma once
// A Daikin adapter for the package's tests, on 127.0.0.1 at a free port over
// the platform's test server: basic info, model info, sensors and the
// control record, with sets applied to the record and kept for the test.
//
// Thread-safety: the fields are guarded by mu; the server answers on its own
// tasks.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "internal/drivers/daikin/client.h"
#include "platform/http/test_server.h"

namespace brivanta::drivers::daikin::testing {

// A real adapter's basic info (BRP069B), shortened.
inline constexpr const char* kBasicInfo =
    "ret=OK,type=aircon,reg=eu,dst=1,ver=1_14_48,rev=C3FF8A6,pow=1,err=0,location=0,"
    "name=%4c%69%76%69%6e%67,icon=0,method=home only,port=30050,id=,pw=,lpw_flag=0,adp_kind=3,"
    "pv=3.20,cpv=3,cpv_minor=20,led=1,en_setzone=1,mac=A1B2C3D4E5F6,adp_mode=run,en_hol=0";
inline constexpr const char* kModelInfo = "ret=OK,model=0AB9,type=N,pv=3.20,cpv=3,cpv_minor=20,mid=NA,humd=0,"
                                          "s_humd=0,acled=0,land=0,elec=0,temp=1,temp_rng=0,m_dtct=1,ac_dst=--,"
                                          "disp_dry=0,dmnd=0,en_scdltmr=1,en_frate=1,en_fdir=1,s_fdir=3,"
                                          "en_rtemp_a=0,en_spmode=0,en_ipw_sep=0,en_mompow=0";
inline constexpr const char* kSensorInfo = "ret=OK,htemp=21.5,hhum=-,otemp=9.0,err=0,cmpfreq=24";

class fakeAdapter {
 public:
  fakeAdapter() {
    srv_ = platform::http::testing::TestServer::Start([this](const platform::http::ServerRequest& r) {
      return answer(r);
    });
  }
  // "127.0.0.1:PORT", a client's Host.
  [[nodiscard]] std::string Host() const { return "127.0.0.1:" + std::to_string(srv_->Port()); }

  // Guarded by mu.
  std::mutex mu;
  std::map<std::string, std::string> answers{{"/common/basic_info", kBasicInfo},
                                             {"/aircon/get_model_info", kModelInfo},
                                             {"/aircon/get_sensor_info", kSensorInfo}};
  // The control record's keys beside the six settings.
  Control control{"1", "3", "25.0", "0", "A", "0"};
  std::string memories = "dt1=22.0,dt3=26.0,dt4=21.0,dt7=22.0,dh1=0,dh3=0,dh4=0";
  std::optional<int> status;        // every answer's status, when set
  std::string setAnswer = "ret=OK";
  std::vector<std::string> sets;    // the raw queries of the sets
  int gets = 0;                     // control reads

  [[nodiscard]] std::vector<std::string> Sets() {
    std::lock_guard lk(mu);
    return sets;
  }
  void setControl(Control c, std::string mem = "") {
    std::lock_guard lk(mu);
    control = std::move(c);
    if (!mem.empty()) memories = std::move(mem);
  }

 private:
  platform::http::ServerResponse answer(const platform::http::ServerRequest& r) {
    std::lock_guard lk(mu);
    if (status) return {*status, {}, "ret=OK"};
    if (r.path == "/aircon/get_control_info") {
      ++gets;
      return {200, {}, fmt::format("ret=OK,pow={},mode={},stemp={},shum={},f_rate={},f_dir={},{}", control.Pow,
                                   control.Mode, control.Stemp, control.Shum, control.FRate, control.FDir,
                                   memories)};
    }
    if (r.path == "/aircon/set_control_info") {
      sets.push_back(r.raw_query);
      Reply q = ParseReply(replaceAll(r.raw_query, '&', ','));
      control = {q["pow"], q["mode"], q["stemp"], q["shum"], q["f_rate"], q["f_dir"]};
      return {200, {}, setAnswer};
    }
    if (auto it = answers.find(r.path); it != answers.end()) return {200, {}, it->second};
    return {404, {}, "Not Found"};
  }
  static std::string replaceAll(std::string s, char from, char to) {
    for (char& c : s) {
      if (c == from) c = to;
    }
    return s;
  }

  std::unique_ptr<platform::http::testing::TestServer> srv_;  // last: stops before the fields go
};

}  // namespace brivanta::drivers::daikin::testing
