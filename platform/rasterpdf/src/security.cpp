// Keys and encryption of the standard security handler.
#include "security.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>

namespace rasterpdf {
namespace {

// Derives the keys and password entries of a PDF encryption dictionary and encrypts strings and
// streams with them. For AES-256 Init draws a random file key and wraps it under hashes of both
// passwords; for the other methods it hashes the file key out of the user password, the owner
// entry, the permissions and the file id. Its results stay in the members that Dictionary prints
// and Encrypt reads, so Init must have returned true before either is used. Encrypt takes the file
// key as it is for AES-256 and otherwise mixes the object number into it.
const unsigned char kPad[32] = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
                                0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
                                0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

using Bytes = std::vector<unsigned char>;

Bytes Digest(const EVP_MD* md, const Bytes& in) {
  Bytes out(size_t(EVP_MD_get_size(md)));
  unsigned n = 0;
  EVP_Digest(in.data(), in.size(), out.data(), &n, md, nullptr);
  out.resize(n);
  return out;
}

// RC4 by hand: libcrypto keeps it in the legacy provider.
Bytes Rc4(const Bytes& key, const unsigned char* data, size_t n) {
  unsigned char s[256];
  for (int i = 0; i < 256; ++i) s[i] = static_cast<unsigned char>(i);
  for (int i = 0, j = 0; i < 256; ++i) {
    // The key repeats over the 256 steps, so it must hold at least one byte; with a 5-byte key,
    // step 7 uses byte 2.
    j = (j + s[i] + key[size_t(i) % key.size()]) & 255;
    std::swap(s[i], s[j]);
  }
  Bytes out(n);
  for (size_t k = 0, i = 0, j = 0; k < n; ++k) {
    i = (i + 1) & 255;
    j = (j + s[i]) & 255;
    std::swap(s[i], s[j]);
    out[k] = data[k] ^ s[(s[i] + s[j]) & 255];
  }
  explicit_bzero(s, sizeof s);
  return out;
}

// Without padding, n must be a multiple of 16 or the final step fails. On failure out is left
// empty.
bool Aes(const EVP_CIPHER* c, const Bytes& key, const unsigned char* iv, const unsigned char* data, size_t n,
         bool pad, Bytes& out) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return false;
  // Padding adds 1 to 16 bytes, so this is the largest possible result: 32 bytes give 48 with
  // padding and 32 without.
  out.assign(n + 16, 0);
  int a = 0, b = 0;
  bool ok = EVP_EncryptInit_ex(ctx, c, nullptr, key.data(), iv) == 1 && EVP_CIPHER_CTX_set_padding(ctx, pad) == 1 &&
            EVP_EncryptUpdate(ctx, out.data(), &a, data, int(n)) == 1 &&
            EVP_EncryptFinal_ex(ctx, out.data() + a, &b) == 1;
  EVP_CIPHER_CTX_free(ctx);
  out.resize(ok ? size_t(a + b) : 0);
  return ok;
}

// Cuts the password to 32 bytes or fills it from the start of kPad: 5 bytes take 27 pad bytes, and
// an empty password becomes the whole pad.
Bytes Padded(const std::string& pw) {
  Bytes b(pw.begin(), pw.begin() + long(std::min<size_t>(pw.size(), 32)));
  for (size_t i = 0; b.size() < 32; ++i) b.push_back(kPad[i]);
  return b;
}

// Hash 2.B of the 2.0 handler.
Bytes Hash6(const std::string& password, const unsigned char* salt, const Bytes& udata) {
  const std::string pw = password.substr(0, 127);
  Bytes in(pw.begin(), pw.end());
  in.insert(in.end(), salt, salt + 8);
  in.insert(in.end(), udata.begin(), udata.end());
  Bytes k = Digest(EVP_sha256(), in);
  for (int i = 0;; ++i) {
    Bytes k1;
    // The 64 copies make the length a multiple of 16 whatever the password length, which the
    // unpadded AES call below needs.
    for (int r = 0; r < 64; ++r) {
      k1.insert(k1.end(), pw.begin(), pw.end());
      k1.insert(k1.end(), k.begin(), k.end());
      k1.insert(k1.end(), udata.begin(), udata.end());
    }
    Bytes e;
    Aes(EVP_aes_128_cbc(), Bytes(k.begin(), k.begin() + 16), k.data() + 16, k1.data(), k1.size(), false, e);
    // 256 leaves remainder 1 when divided by 3, so the byte sum has the same remainder as the 16
    // bytes read as one large number.
    unsigned sum = 0;
    for (int j = 0; j < 16; ++j) sum += e[size_t(j)];
    const EVP_MD* md = sum % 3 == 0 ? EVP_sha256() : sum % 3 == 1 ? EVP_sha384() : EVP_sha512();
    k = Digest(md, e);
    // At least 64 rounds run. The limit for the last byte is 32 at i = 63 and grows by one per
    // round, reaching 255 at i = 286, so the loop ends.
    if (i >= 63 && e.back() <= unsigned(i + 1 - 32)) break;
  }
  k.resize(32);
  return k;
}

std::string Hex(const Bytes& b) {
  static const char* d = "0123456789ABCDEF";
  std::string s = "<";
  for (unsigned char c : b) s += {d[c >> 4], d[c & 15]};
  return s + ">";
}

}  // namespace

Security::~Security() {
  if (!key_.empty()) OPENSSL_cleanse(key_.data(), key_.size());
}

bool Security::Init(int method, int keyBytes, const std::string& owner, const std::string& user, uint32_t permissions,
                    const std::string& fileId) {
  method_ = method;
  // Only the bits in 0xF3C come from the caller; the others are fixed by the format. Permissions
  // of 0 give 0xFFFFF0C0, printed as -3904.
  p_ = int32_t(0xFFFFF0C0u | (permissions & 0xF3Cu));
  if (method == 2) {
    key_.resize(32);
    // Four salts of 8 bytes: user check, user key, owner check, owner key. The check hash and the
    // key hash of a password must use different salts.
    unsigned char salts[32];
    if (RAND_bytes(key_.data(), 32) != 1 || RAND_bytes(salts, 32) != 1) return false;
    u_ = Hash6(user, salts, {});
    u_.insert(u_.end(), salts, salts + 16);
    Bytes uk = Hash6(user, salts + 8, {});
    const unsigned char zero[16] = {};
    if (!Aes(EVP_aes_256_cbc(), uk, zero, key_.data(), 32, false, ue_)) return false;
    // The owner hashes also cover the whole 48-byte u_, so u_ must be complete before this point.
    o_ = Hash6(owner, salts + 16, u_);
    o_.insert(o_.end(), salts + 16, salts + 32);
    Bytes ok = Hash6(owner, salts + 24, u_);
    if (!Aes(EVP_aes_256_cbc(), ok, zero, key_.data(), 32, false, oe_)) return false;
    unsigned char perms[16];
    for (int i = 0; i < 4; ++i) perms[i] = static_cast<unsigned char>(uint32_t(p_) >> (8 * i));
    memset(perms + 4, 0xFF, 4);
    memcpy(perms + 8, "Tadb", 4);
    if (RAND_bytes(perms + 12, 4) != 1) return false;
    return Aes(EVP_aes_256_ecb(), key_, nullptr, perms, 16, false, perms_);
  }
  // AES-128 ignores keyBytes. For RC4 the length is held within 5 to 16 bytes, and exactly 5
  // selects revision 2, which has no repeated hashing or extra RC4 passes.
  bytes_ = method == 1 ? 16 : std::max(5, std::min(16, keyBytes));
  const int rev = method == 1 ? 4 : bytes_ == 5 ? 2 : 3;
  // O: the owner password (or the user's) keys RC4 over the padded user password.
  Bytes h = Digest(EVP_md5(), Padded(owner.empty() ? user : owner));
  if (rev >= 3)
    for (int i = 0; i < 50; ++i) h = Digest(EVP_md5(), Bytes(h.begin(), h.begin() + bytes_));
  Bytes ok(h.begin(), h.begin() + bytes_);
  Bytes up = Padded(user);
  o_ = Rc4(ok, up.data(), 32);
  for (int i = 1; rev >= 3 && i <= 19; ++i) {
    Bytes k = ok;
    for (auto& c : k) c ^= static_cast<unsigned char>(i);
    o_ = Rc4(k, o_.data(), 32);
  }
  // The file key.
  Bytes in = up;
  // o_ is part of the hashed input, so it has to be final before the file key is made.
  in.insert(in.end(), o_.begin(), o_.end());
  for (int i = 0; i < 4; ++i) in.push_back(static_cast<unsigned char>(uint32_t(p_) >> (8 * i)));
  in.insert(in.end(), fileId.begin(), fileId.end());
  h = Digest(EVP_md5(), in);
  if (rev >= 3)
    for (int i = 0; i < 50; ++i) h = Digest(EVP_md5(), Bytes(h.begin(), h.begin() + bytes_));
  key_.assign(h.begin(), h.begin() + bytes_);
  if (rev == 2) {
    u_ = Rc4(key_, kPad, 32);
  } else {
    Bytes m(kPad, kPad + 32);
    m.insert(m.end(), fileId.begin(), fileId.end());
    // Only these 16 bytes carry meaning from revision 3 on; the zeros added below bring the entry
    // to its fixed 32 bytes.
    u_ = Rc4(key_, Digest(EVP_md5(), m).data(), 16);
    for (int i = 1; i <= 19; ++i) {
      Bytes k = key_;
      for (auto& c : k) c ^= static_cast<unsigned char>(i);
      u_ = Rc4(k, u_.data(), 16);
    }
    u_.resize(32, 0);
  }
  return true;
}

std::string Security::Dictionary() const {
  const std::string p = std::to_string(p_);
  if (method_ == 2)
    return "<< /Filter /Standard /V 5 /R 6 /Length 256 /CF << /StdCF << /AuthEvent /DocOpen /CFM /AESV3 /Length 32 >> >>"
           " /StmF /StdCF /StrF /StdCF /O " + Hex(o_) + " /U " + Hex(u_) + " /OE " + Hex(oe_) + " /UE " + Hex(ue_) +
           " /Perms " + Hex(perms_) + " /P " + p + " /EncryptMetadata true >>";
  if (method_ == 1)
    return "<< /Filter /Standard /V 4 /R 4 /Length 128 /CF << /StdCF << /AuthEvent /DocOpen /CFM /AESV2 /Length 16 >> >>"
           " /StmF /StdCF /StrF /StdCF /O " + Hex(o_) + " /U " + Hex(u_) + " /P " + p + " >>";
  return "<< /Filter /Standard /V " + std::string(bytes_ == 5 ? "1 /R 2" : "2 /R 3") + " /Length " +
         std::to_string(bytes_ * 8) + " /O " + Hex(o_) + " /U " + Hex(u_) + " /P " + p + " >>";
}

bool Security::Encrypt(uint32_t obj, const unsigned char* data, size_t n, std::vector<unsigned char>& out) const {
  Bytes key = key_;
  if (method_ != 2) {
    Bytes in = key_;
    // The low three bytes of the object number, lowest first, then a generation of 0: object 258
    // adds 2, 1, 0, 0, 0.
    for (int i = 0; i < 3; ++i) in.push_back(static_cast<unsigned char>(obj >> (8 * i)));
    in.push_back(0);
    in.push_back(0);
    if (method_ == 1) in.insert(in.end(), {'s', 'A', 'l', 'T'});
    Bytes h = Digest(EVP_md5(), in);
    // A 5-byte file key gives a 10-byte object key; a 16-byte one stays at 16, the length of the
    // digest.
    key.assign(h.begin(), h.begin() + std::min<size_t>(key_.size() + 5, 16));
  }
  if (method_ == 0) {
    out = Rc4(key, data, n);
    OPENSSL_cleanse(key.data(), key.size());
    return true;
  }
  unsigned char iv[16];
  if (RAND_bytes(iv, 16) != 1) return false;
  Bytes body;
  bool ok = Aes(method_ == 2 ? EVP_aes_256_cbc() : EVP_aes_128_cbc(), key, iv, data, n, true, body);
  OPENSSL_cleanse(key.data(), key.size());
  // The IV goes in front of the data, where a reader expects it: 20 input bytes become 16 + 32 =
  // 48.
  out.assign(iv, iv + 16);
  out.insert(out.end(), body.begin(), body.end());
  return ok;
}

}  // namespace rasterpdf
