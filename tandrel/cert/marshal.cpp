// Marshal: the TLV form of a certificate, the mirror of Parse.
#include "tandrel/cert/cert.h"
#include "tandrel/tlv/writer.h"

namespace tandrel::cert {
namespace {

void writeDN(tlv::Writer& w, std::uint8_t tag, const DN& dn) {
  w.StartList(tlv::Context(tag));
  for (const Attr& a : dn.Attrs) {
    if (a.IsMatter()) {
      w.Uint(tlv::Context(a.Type), a.Value);
    } else {
      // The high bit of the tag carries the Printable mark: type 1 is written as tag 0x81, and
      // Parse splits it again.
      w.String(tlv::Context(static_cast<std::uint8_t>(a.Type | (a.Printable ? 0x80 : 0))), a.Text);
    }
  }
  w.End();
}

}  // namespace

platform::Result<Bytes> Cert::Marshal() const {
  tlv::Writer w;
  w.StartStruct(tlv::Tag{});
  w.OctetString(tlv::Context(1), SerialNumber);
  // Tags 2, 7 and 8 are written as 1, the one value Parse accepts there.
  w.Uint(tlv::Context(2), 1);
  writeDN(w, 3, Issuer);
  w.Uint(tlv::Context(4), NotBefore);
  w.Uint(tlv::Context(5), NotAfter);
  writeDN(w, 6, Subject);
  w.Uint(tlv::Context(7), 1);
  w.Uint(tlv::Context(8), 1);
  w.OctetString(tlv::Context(9), PublicKey);
  w.StartList(tlv::Context(10));
  std::size_t future = 0;
  // Tags 3, 4 and 5 may be listed only when their optional is set, since the cases below
  // dereference it, and tag 6 no more often than FutureExtensions has entries.
  for (std::uint8_t tag : extensionOrder()) {
    switch (tag) {
      case 1:
        w.StartStruct(tlv::Context(1));
        w.Bool(tlv::Context(1), IsCA);
        // 0 is a real limit and has to be written; a negative PathLen means no constraint and
        // leaves the member out.
        if (PathLen >= 0) w.Uint(tlv::Context(2), static_cast<std::uint64_t>(PathLen));
        w.End();
        break;
      case 2:
        w.Uint(tlv::Context(2), KeyUsage);
        break;
      case 3:
        w.StartArray(tlv::Context(3));
        for (std::uint8_t p : *ExtKeyUsage) w.Uint(tlv::Tag{}, p);
        w.End();
        break;
      case 4:
        w.OctetString(tlv::Context(4), *SubjectKeyID);
        break;
      case 5:
        w.OctetString(tlv::Context(5), *AuthorityKeyID);
        break;
      case 6:
        // Each tag 6 takes the next entry, so several future extensions keep their order.
        w.OctetString(tlv::Context(6), FutureExtensions[future++]);
        break;
    }
  }
  w.End();
  w.OctetString(tlv::Context(11), Signature);
  w.End();
  return std::move(w).Finish();
}

}  // namespace tandrel::cert
