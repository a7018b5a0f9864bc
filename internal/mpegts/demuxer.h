#pragma once
// Demuxer is a small MPEG-2 transport stream reader (ISO/IEC 13818-1) for a
// camera's live view: it follows the PAT and PMT and hands out H.264 PES
// payloads (stream type 0x1B) and ADTS AAC frames (0x0F). Every other stream,
// table and field is ignored.
//
//   mpegts::Demuxer d;
//   d.OnFrame = [&](bool video, bool key, std::uint32_t pts, mpegts::ByteView data) { ... };
//   d.Write(message);
//
// A PES packet is finished only when the next one on its PID starts
// (PES_packet_length is not used), so a stream's last packet is never handed
// out. Damage is skipped at the smallest grain: a false sync byte, a packet, a
// table, a PES packet; a PES packet that grows past 4 MiB is dropped, and so
// is one that would take the PES packets of all streams together past 8 MiB.
// Tables are read only when a section begins and ends inside one packet.
// Programs and streams, once learned, are never forgotten.
//
// Thread-safety: none; one task writes, and OnFrame runs on it inside Write.
// Lifetime: the data given to OnFrame is a view into the finished PES packet,
// valid only until OnFrame returns; copy what must be kept.
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <vector>

namespace brivanta::mpegts {

using ByteView = std::span<const std::uint8_t>;

class Demuxer {
 public:
  // video: an H.264 PES payload (one picture in Annex B form), key when it
  // holds an IDR slice; else one whole ADTS frame with its header, as
  // media::ParseADTS accepts it (the frames of a PES packet end at the first
  // it refuses). pts is the
  // 90 kHz presentation time kept to 32 bits (0 when the packet has none);
  // each ADTS frame after the first of a PES packet is stepped by 1024
  // samples.
  std::function<void(bool video, bool key, std::uint32_t pts, ByteView data)> OnFrame;

  // Takes all of data; never fails.
  std::size_t Write(ByteView data);

 private:
  // Reads the packets of b and gives the offset of the bytes left for later:
  // a cut packet, or with more (bytes follow b) a last packet whose next sync
  // byte is still to come.
  std::size_t packets(ByteView b, bool more);
  void packet(const std::uint8_t* p);
  void pat(ByteView section);
  void pmt(ByteView section);
  void payload(std::uint16_t pid, bool start, ByteView data);
  void endPES(std::uint16_t pid);
  void adts(ByteView data, std::uint32_t pts);

  std::vector<std::uint8_t> pending_;
  std::set<std::uint16_t> pmtPIDs_;
  std::map<std::uint16_t, std::uint8_t> streams_;
  std::map<std::uint16_t, std::vector<std::uint8_t>> pes_;
  std::size_t held_ = 0;  // the bytes of pes_ together
};

// The NAL units of Annex B bytes as media::SplitAnnexB cuts them, less the
// empty ones.
// Lifetime: views into b, valid while b is.
[[nodiscard]] std::vector<ByteView> NALUs(ByteView b);

}  // namespace brivanta::mpegts
