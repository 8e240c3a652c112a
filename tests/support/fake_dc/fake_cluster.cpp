/*
 * Simulates a service's data centres on loopback within one process, covering code and password
 * sign-in, authorization transfer between centres, uploads, downloads and CDN chunks. Each data
 * centre passes its calls to serve, which tries a test hook, a pending session end and the queued
 * faults, then serveAccount and serveFiles; a call none of them takes falls through to the data
 * centre's built-in answers. Signed-in keys, exported authorizations, documents and CDN tokens are
 * shared by all the centres, while uploaded parts are kept per centre. Order matters in two
 * exchanges: a password check is measured against the latest password query, and an import needs
 * an earlier export.
 */
#include "support/fake_dc/fake_cluster.h"

#include "korallo/crypto/aes.h"
#include "korallo/crypto/bignum.h"
#include "korallo/crypto/hashes.h"
#include "korallo/mtproto/srp.h"
#include "korallo/tg/tl_requests.h"
#include "korallo/tl/tl_decoder.h"
#include "korallo/tl/tl_encoder.h"

#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>

namespace korallo::testing {

namespace {

constexpr std::uint32_t kSentCode = 0x5e002502;
constexpr std::uint32_t kSentCodeTypeSms = 0xc000bba2;
constexpr std::uint32_t kAuthorization = 0x2ea2c0d4;
constexpr std::uint32_t kUserEmpty = 0xd3bc4b7a;
constexpr std::uint32_t kAccountPassword = 0x957b50fb;
constexpr std::uint32_t kModPowAlgo = 0x3a912d4a;
constexpr std::uint32_t kAlgoUnknown = 0xd45ab096;
constexpr std::uint32_t kSecureAlgoUnknown = 0x004a8537;
constexpr std::uint32_t kCheckPasswordSrp = 0xd27ff082;
constexpr std::uint32_t kLoggedOut = 0xc3a2835f;
constexpr std::uint32_t kExportedAuthorization = 0xb434e2b8;
constexpr std::uint32_t kUploadFile = 0x096a18d5;
constexpr std::uint32_t kFileUnknown = 0xaa963b05;
constexpr std::uint32_t kFileCdnRedirect = 0xf18cda44;
constexpr std::uint32_t kCdnFile = 0xa99fca4f;
constexpr std::uint32_t kCdnFileReuploadNeeded = 0xeea8e46e;
constexpr std::uint32_t kFileHash = 0xf39b035c;
constexpr std::uint32_t kDocumentLocation = 0xbad07584;
constexpr std::uint32_t kBoolTrueId = 0x997275b5;
constexpr std::int64_t kMiB = 1048576;
constexpr int kCdnHashPiece = 131072;

// The upper limit of bounded(256) is exclusive, so each byte covers 0 to 255.
QByteArray weakRandomBytes(int n) {
    QByteArray out(n, Qt::Uninitialized);
    for (int i = 0; i < n; ++i)
        out[i] = char(QRandomGenerator::global()->bounded(256));
    return out;
}

// The user goes out in its empty form, carrying just the id, and zero flags mean that no optional
// field follows.
QByteArray authorization() {
    TlEncoder e;
    e.writeUint32(kAuthorization);
    e.writeInt32(0);
    e.writeUint32(kUserEmpty);
    e.writeInt64(777);
    return e.toBytes();
}

QByteArray boolTrue() {
    TlEncoder e;
    e.writeUint32(kBoolTrueId);
    return e.toBytes();
}

// The CDN's counter block for a chunk, computed here on its own.
QByteArray chunkIv(QByteArray iv, std::int64_t offset) {
    // The last four bytes of the IV are replaced by the index of the 16-byte AES block,
    // big-endian, so each chunk can be decrypted without those before it. Offset 131072 is block
    // 8192 (0x2000), which gives 00 00 20 00. An offset that is not a multiple of 16 would round
    // down and shift the keystream.
    const auto block = std::uint32_t(offset / 16);
    for (int i = 0; i < 4; ++i)
        iv[12 + i] = char(block >> (24 - 8 * i));
    return iv;
}

} // namespace

// A cdnDc of 0 means there is no CDN; otherwise it becomes one more data centre behind the same
// gate.
FakeCluster::FakeCluster(QList<int> dcIds, int cdnDc) : cdnDc_(cdnDc) {
    if (cdnDc != 0)
        dcIds.append(cdnDc);
    for (int id : dcIds) {
        auto dc = std::make_unique<FakeDataCentre>(id);
        dc->serveSessions([](FakeDcConnection&, const Rpc&) {});
        // The gate returns true when the call was answered or put on hold, and false to let the
        // data centre answer it. It captures this, so the data centres must not outlive the
        // cluster, which owns them.
        dc->setRpcGate([this, id](FakeDcConnection& c, const Rpc& rpc) { return serve(id, c, rpc); });
        dcs_[id] = std::move(dc);
    }
}

FakeCluster::~FakeCluster() = default;

// An id that is not in the cluster throws std::out_of_range.
FakeDataCentre& FakeCluster::dc(int id) { return *dcs_.at(id); }

QList<int> FakeCluster::dcIds() const {
    QList<int> ids;
    for (const auto& [id, dc] : dcs_)
        ids.append(id);
    return ids;
}

ServiceConfig FakeCluster::serviceConfig() const {
    ServiceConfig c;
    const FakeDataCentre& first = *dcs_.begin()->second;
    // Ids 1 to 5 all get an entry. One the cluster lacks points at the first data centre's port,
    // so connecting to it still reaches a live server.
    for (int id = 1; id <= 5; ++id) {
        const auto it = dcs_.find(id);
        const quint16 port = (it != dcs_.end() ? *it->second : first).port();
        c.dcTable.append(DcOption{id, QStringLiteral("127.0.0.1"), QStringLiteral("::1"), port});
    }
    c.rsaKeys = {FakeDataCentre::testPublicKey(first.key())};
    return c;
}

// The SRP verifier is g^x mod p, where x is the hash of the password with both salts. Salts and
// verifier must therefore change together, or a right password would fail the check. An empty
// password turns the two-step check off, since the handlers test password_ itself.
void FakeCluster::setPassword(const QString& password) {
    password_ = password;
    salt1_ = weakRandomBytes(40);
    salt2_ = weakRandomBytes(16);
    const BigNum p = BigNum::fromBytes(wellKnownDhPrime());
    const BigNum g(3);
    verifier_ = g.modExp(BigNum::fromBytes(srpPasswordHash(password, salt1_, salt2_)), p).toBytes(256);
}

QByteArray FakeCluster::syntheticBytes(std::int64_t offset, std::int64_t length) {
    QByteArray out(length, Qt::Uninitialized);
    for (qsizetype i = 0; i < length; ++i) {
        // Each byte depends only on its absolute offset, so a range reads the same however it is
        // cut into chunks. The factor 131 alone would repeat every 256 bytes; at / 4093 shifts the
        // pattern by one every 4093 bytes, so misplaced chunks show up. Offset 2 gives 262 & 0xff
        // = 6.
        const std::int64_t at = offset + i;
        out[i] = char((at * 131 + at / 4093) & 0xff);
    }
    return out;
}

// A positive synthetic size takes precedence over stored bytes. Reads are cut at the end of the
// document and empty beyond it: with a synthetic size of 1000, offset 900 and length 1024 yield
// 100 bytes.
QByteArray FakeCluster::slice(const Document& doc, std::int64_t offset, std::int64_t length) {
    if (doc.synthetic <= 0)
        return offset < doc.bytes.size() ? doc.bytes.mid(offset, length) : QByteArray();
    return offset < doc.synthetic ? syntheticBytes(offset, std::min(length, doc.synthetic - offset)) : QByteArray();
}

// Looks through every data centre; if the same file id was uploaded to several, the first in map
// order is returned. Null when there is none.
const FakeCluster::UploadedFile* FakeCluster::upload(std::int64_t fileId) const {
    for (const auto& [key, file] : uploads_)
        if (key.second == fileId)
            return &file;
    return nullptr;
}

const FakeCluster::UploadedFile* FakeCluster::upload(int dcId, std::int64_t fileId) const {
    const auto it = uploads_.find({dcId, fileId});
    return it == uploads_.end() ? nullptr : &it->second;
}

void FakeCluster::setHoldAnswers(bool hold) {
    hold_ = hold;
    if (hold)
        return;
    // hold_ is already false here, so a download that arrives during the release is answered
    // directly instead of being queued again. The QPointer is null for a connection destroyed in
    // the meantime, and its request is dropped.
    for (const Held& h : std::exchange(held_, {})) {
        if (h.connection)
            answerGetFile(h.dcId, *h.connection, h.rpc);
    }
}

FakeCluster::RpcFault FakeCluster::RpcFault::error(int code, QByteArray name) {
    RpcFault f;
    f.code = code;
    f.name = std::move(name);
    return f;
}

FakeCluster::RpcFault FakeCluster::RpcFault::loseReply() {
    RpcFault f;
    f.kind = Kind::LoseReply;
    return f;
}

FakeCluster::RpcFault FakeCluster::RpcFault::holdReply(std::chrono::milliseconds hold) {
    RpcFault f;
    f.kind = Kind::HoldReply;
    f.hold = hold;
    return f;
}

FakeCluster::RpcFault FakeCluster::RpcFault::forgetKeys() {
    RpcFault f;
    f.kind = Kind::ForgetKeys;
    return f;
}

FakeCluster::RpcFault FakeCluster::RpcFault::badTime(int code) {
    RpcFault f;
    f.kind = Kind::BadTime;
    f.code = code;
    return f;
}

// Queues one entry per occurrence: times = 3 affects the next three calls of that method, and
// later ones are served normally. Entries for other methods don't block them, as serve searches
// for the first match.
void FakeCluster::fault(std::uint32_t method, RpcFault fault, int times) {
    for (int i = 0; i < times; ++i)
        faults_.append({method, fault});
}

// Sign-in is recorded by key for the whole cluster, so forgetting the keys on the data centre
// alone would leave their authorisations behind.
void FakeCluster::forgetKeys(int dcId) {
    for (const QByteArray& key : dc(dcId).forgetKeys())
        authorised_.remove(key);
}

// Only arms the scenario. It starts when a download from a key that is not signed in reaches this
// data centre, and it runs once.
void FakeCluster::endSessionThenForgetKeys(int dcId) {
    sessionEndDc_ = dcId;
    heldForSessionEnd_.clear();
}

bool FakeCluster::holdForSessionEnd(int dcId, FakeDcConnection& c, const Rpc& rpc) {
    if (dcId != sessionEndDc_ || rpc.id != tg::UploadGetFileRequest::kId || authorised_.contains(c.authKey()))
        return false;
    // The first held request starts the timer, and those that arrive within the next 300 ms join
    // the same batch. The timer has no context object, so the weak pointer keeps it from touching
    // a destroyed cluster.
    if (heldForSessionEnd_.isEmpty())
        QTimer::singleShot(300, [this, alive = std::weak_ptr<bool>(alive_)] {
            if (alive.lock())
                endSessionThenForget();
        });
    heldForSessionEnd_.append(Held{dcId, QPointer<FakeDcConnection>(&c), rpc});
    return true;
}

// Of the batch, the request with the highest file offset is told 401. After another 100 ms the
// keys are forgotten and the connections of the others get transport error 404.
void FakeCluster::endSessionThenForget() {
    // TL fields have no index, so everything before the offset must be read in wire order, the
    // same order answerGetFile uses.
    const auto offsetOf = [](const Rpc& rpc) {
        TlDecoder d(rpc.body);
        d.readUint32();
        d.readInt32(); // flags
        d.readUint32(); // the document's location
        d.readInt64();
        d.readInt64();
        d.readBytes();
        d.readString();
        return d.readInt64();
    };
    // Taking both values out disarms the scenario first, so requests from here on are served as
    // usual.
    QList<Held> held = std::exchange(heldForSessionEnd_, {});
    const int dcId = std::exchange(sessionEndDc_, 0);
    const auto last = std::max_element(held.begin(), held.end(), [&](const Held& a, const Held& b) {
        return offsetOf(a.rpc) < offsetOf(b.rpc);
    });
    if (last == held.end())
        return;
    if (last->connection)
        last->connection->replyRpcError(last->rpc.msgId, 401, "AUTH_KEY_UNREGISTERED");
    held.erase(last);
    QTimer::singleShot(100, [this, alive = std::weak_ptr<bool>(alive_), dcId, held] {
        if (!alive.lock())
            return;
        // The keys go before the 404 is sent, so a client reacting to it finds its old key already
        // unknown.
        forgetKeys(dcId);
        for (const Held& h : held)
            if (h.connection)
                h.connection->sendTransportError(404);
    });
}

// Requests that still carry the previous reference are refused with FILE_REFERENCE_EXPIRED until
// the client obtains the new one.
void FakeCluster::expireReference(std::int64_t id) {
    Document& doc = documents_[id];
    doc.fileReference = QByteArrayLiteral("ref-") + weakRandomBytes(6).toHex();
}

bool FakeCluster::serve(int dcId, FakeDcConnection& c, const Rpc& rpc) {
    // The hook comes first, so a call it handles neither uses up a queued fault nor needs a
    // signed-in key.
    if (beforeSignIn && beforeSignIn(dcId, c, rpc))
        return true;
    if (sessionEndDc_ != 0 && holdForSessionEnd(dcId, c, rpc))
        return true;
    for (qsizetype i = 0; i < faults_.size(); ++i) {
        if (faults_[i].first != rpc.id)
            continue;
        // Taking the entry out spends it. The loop always ends in this iteration, so the shortened
        // list is not indexed again.
        const RpcFault f = faults_.takeAt(i).second;
        if (f.kind == RpcFault::Kind::Error) {
            c.replyRpcError(rpc.msgId, f.code, f.name);
            return true;
        }
        if (f.kind == RpcFault::Kind::ForgetKeys) {
            forgetKeys(dcId);
            c.sendTransportError(404);
            return true;
        }
        if (f.kind == RpcFault::Kind::BadTime) {
            c.replyBadMsg(rpc.msgId, f.code);
            return true;
        }
        // These two faults affect only the reply. They are set for this msgId before the call is
        // served below, so the call still takes full effect: a part whose reply is lost is stored
        // all the same, and the client's retry sends it a second time.
        if (f.kind == RpcFault::Kind::LoseReply)
            c.loseReply(rpc.msgId);
        else
            c.holdReply(rpc.msgId, f.hold);
        break;
    }
    return serveAccount(dcId, c, rpc) || serveFiles(dcId, c, rpc);
}

// Works in two stages: calls that sign a key in are handled for anyone, then the remaining calls
// are refused unless the key is signed in. Returning false passes the call on to serveFiles.
bool FakeCluster::serveAccount(int dcId, FakeDcConnection& c, const Rpc& rpc) {
    TlDecoder d(rpc.body);
    d.readUint32();
    // With requireSignIn off, every key counts as signed in.
    const bool signedIn = !requireSignIn || authorised_.contains(c.authKey());
    switch (rpc.id) {
    case tg::AuthSendCodeRequest::kId:
    case tg::AuthResendCodeRequest::kId: {
        // Codes are sent only by the first data centre. If that is 2, a request elsewhere is
        // answered PHONE_MIGRATE_2.
        if (dcId != dcs_.begin()->first) {
            c.replyRpcError(rpc.msgId, 303, "PHONE_MIGRATE_" + QByteArray::number(dcs_.begin()->first));
            return true;
        }
        // A newly requested code can be used again even though the text of the code is the same.
        codeSpent_ = false;
        TlEncoder e;
        e.writeUint32(kSentCode);
        e.writeInt32(0);
        e.writeUint32(kSentCodeTypeSms);
        e.writeInt32(int(code.size()));
        e.writeString(QStringLiteral("code-hash"));
        c.replyRpcResult(rpc.msgId, e.toBytes());
        return true;
    }
    case tg::AuthSignInRequest::kId: {
        d.readInt32();
        const QString phoneNumber = d.readString();
        const QString hash = d.readString();
        const QString given = d.readString();
        // The order of the checks decides the error: a wrong code is reported before a spent one.
        // With a password set the code is not spent and the key stays signed out until the
        // password check succeeds.
        if (phoneNumber != phone || hash != QStringLiteral("code-hash") || given != code) {
            c.replyRpcError(rpc.msgId, 400, "PHONE_CODE_INVALID");
        } else if (codeSpent_) {
            c.replyRpcError(rpc.msgId, 400, "PHONE_CODE_EXPIRED");
        } else if (!password_.isEmpty()) {
            c.replyRpcError(rpc.msgId, 401, "SESSION_PASSWORD_NEEDED");
        } else {
            codeSpent_ = true;
            authorised_.insert(c.authKey());
            c.replyRpcResult(rpc.msgId, authorization());
        }
        return true;
    }
    case tg::AccountGetPasswordRequest::kId: {
        const BigNum p = BigNum::fromBytes(wellKnownDhPrime());
        const BigNum g(3);
        b_ = weakRandomBytes(256);
        const QByteArray G = g.toBytes(256);
        const BigNum k = BigNum::fromBytes(sha256({wellKnownDhPrime(), G}));
        // The server's public value is B = k*v + g^b mod p, with k = SHA-256(p, g) and g padded to
        // 256 bytes. The secret b_, srpB_ and srpId_ are replaced on every query, so a proof built
        // on an earlier answer no longer matches.
        const BigNum B = (k.modMul(BigNum::fromBytes(verifier_), p) + g.modExp(BigNum::fromBytes(b_), p)) % p;
        srpB_ = B.toBytes(256);
        // The shift clears the top bit, which keeps the id non-negative.
        srpId_ = std::int64_t(QRandomGenerator::global()->generate64() >> 1);
        TlEncoder e;
        e.writeUint32(kAccountPassword);
        // The flag and the block below must agree, since a decoder uses the flag to tell whether
        // the SRP fields are present.
        e.writeInt32(password_.isEmpty() ? 0 : 4);
        if (!password_.isEmpty()) {
            e.writeUint32(kModPowAlgo);
            e.writeBytes(salt1_);
            e.writeBytes(salt2_);
            e.writeInt32(3);
            e.writeBytes(wellKnownDhPrime());
            e.writeBytes(srpB_);
            e.writeInt64(srpId_);
        }
        e.writeUint32(kAlgoUnknown);
        e.writeUint32(kSecureAlgoUnknown);
        e.writeBytes(weakRandomBytes(8));
        c.replyRpcResult(rpc.msgId, e.toBytes());
        return true;
    }
    case tg::AuthCheckPasswordRequest::kId: {
        ++passwordChecks_;
        bool ok = false;
        if (d.readUint32() == kCheckPasswordSrp && !password_.isEmpty()) {
            const std::int64_t id = d.readInt64();
            const QByteArray A = d.readBytes();
            const QByteArray M1 = d.readBytes();
            const BigNum p = BigNum::fromBytes(wellKnownDhPrime());
            const QByteArray G = BigNum(3).toBytes(256);
            const BigNum u = BigNum::fromBytes(sha256({A, srpB_}));
            const BigNum v = BigNum::fromBytes(verifier_);
            // S = (A * v^u)^b mod p. With A = g^a and v = g^x this is g^(b(a + ux)), the value a
            // client derives from B and its password, so both sides reach the same K without the
            // password being sent.
            const BigNum S =
                BigNum::fromBytes(A).modMul(v.modExp(u, p), p).modExp(BigNum::fromBytes(b_), p);
            const QByteArray K = sha256(S.toBytes(256));
            QByteArray hp = sha256(wellKnownDhPrime());
            const QByteArray hg = sha256(G);
            for (int i = 0; i < hp.size(); ++i)
                hp[i] = char(hp[i] ^ hg[i]);
            // The proof covers the salts, both public values and K, so a difference in any of them
            // changes the hash. A stale srpId_ is refused with the same error as a wrong password.
            const QByteArray expected = sha256({hp, sha256(salt1_), sha256(salt2_), A, srpB_, K});
            ok = id == srpId_ && M1 == expected;
        }
        if (ok) {
            authorised_.insert(c.authKey());
            c.replyRpcResult(rpc.msgId, authorization());
        } else {
            c.replyRpcError(rpc.msgId, 400, "PASSWORD_HASH_INVALID");
        }
        return true;
    }
    case tg::AuthImportAuthorizationRequest::kId: {
        ++imports_;
        const std::int64_t id = d.readInt64();
        const QByteArray bytes = d.readBytes();
        // An unknown id looks up as an empty array, which would equal empty bytes in the request;
        // the isEmpty test refuses that case.
        if (exported_.value(id) != bytes || bytes.isEmpty()) {
            c.replyRpcError(rpc.msgId, 400, "AUTH_BYTES_INVALID");
            return true;
        }
        // An export can be imported once; a second import with the same bytes fails.
        exported_.remove(id);
        // With signInImports off the client is told the import succeeded but its key stays signed
        // out, so under requireSignIn its next ordinary call gets 401.
        if (signInImports)
            authorised_.insert(c.authKey());
        c.replyRpcResult(rpc.msgId, authorization());
        return true;
    }
    default:
        break;
    }
    // Everything below needs a signed-in key, except on the CDN.
    if (dcId == cdnDc_)
        return false;
    if (!signedIn) {
        c.replyRpcError(rpc.msgId, 401, "AUTH_KEY_UNREGISTERED");
        return true;
    }
    switch (rpc.id) {
    case tg::AuthLogOutRequest::kId: {
        ++logOuts_;
        authorised_.remove(c.authKey());
        TlEncoder e;
        e.writeUint32(kLoggedOut);
        e.writeInt32(0);
        c.replyRpcResult(rpc.msgId, e.toBytes());
        return true;
    }
    case tg::AuthExportAuthorizationRequest::kId: {
        ++exports_;
        const int target = d.readInt32();
        // An export must name another data centre of this cluster, not the one being asked.
        if (target == dcId || dcs_.find(target) == dcs_.end()) {
            c.replyRpcError(rpc.msgId, 400, "DC_ID_INVALID");
            return true;
        }
        const std::int64_t id = std::int64_t(QRandomGenerator::global()->generate64() >> 1);
        const QByteArray bytes = weakRandomBytes(64);
        exported_[id] = bytes;
        TlEncoder e;
        e.writeUint32(kExportedAuthorization);
        e.writeInt64(id);
        e.writeBytes(bytes);
        c.replyRpcResult(rpc.msgId, e.toBytes());
        return true;
    }
    default:
        return false; // updates.getState and the rest: the built-in answers
    }
}

bool FakeCluster::serveFiles(int dcId, FakeDcConnection& c, const Rpc& rpc) {
    TlDecoder d(rpc.body);
    d.readUint32();
    switch (rpc.id) {
    case tg::UploadSaveFilePartRequest::kId:
    case tg::UploadSaveBigFilePartRequest::kId: {
        // Counted before any check, so refused and repeated parts are included.
        ++partRequests_;
        const bool big = rpc.id == tg::UploadSaveBigFilePartRequest::kId;
        ++(big ? bigParts_ : smallParts_);
        const std::int64_t fileId = d.readInt64();
        const int part = d.readInt32();
        // Only the big-file call carries the total; small files are stored with a total of 0.
        const int total = big ? d.readInt32() : 0;
        const QByteArray bytes = d.readBytes();
        // A failing part keeps failing on each retry, whereas the flood entry below is taken out
        // when used, so the retry after the wait goes through.
        if (failPart.contains(part)) {
            c.replyRpcError(rpc.msgId, 400, failPart.value(part));
            return true;
        }
        if (floodOnPart.contains(part)) {
            c.replyRpcError(rpc.msgId, 420, "FLOOD_WAIT_" + QByteArray::number(floodOnPart.take(part)));
            return true;
        }
        // A part holds at most 524288 bytes, and a big file's parts run from 0 to total - 1, so
        // part 3 of 3 is refused.
        if (bytes.size() > 524288 || part < 0 || (big && (total <= 0 || total > 4000 || part >= total))) {
            c.replyRpcError(rpc.msgId, 400, "FILE_PART_INVALID");
            return true;
        }
        UploadedFile& file = uploads_[{dcId, fileId}];
        file.big = big;
        file.totalParts = total;
        // Without keepUploadBytes only the size is kept, as decimal text: a 524288-byte part is
        // stored as the six characters 524288. A part sent again replaces the earlier one.
        file.parts[part] = keepUploadBytes ? bytes : QByteArray::number(bytes.size());
        file.connections.insert(&c);
        c.replyRpcResult(rpc.msgId, boolTrue());
        return true;
    }
    case tg::UploadGetFileRequest::kId: {
        // answerGetFile lowers this count as its first step, so the maximum rises above one only
        // when answers have been held.
        ++inFlight_;
        maxInFlight_ = std::max(maxInFlight_, inFlight_);
        if (hold_)
            held_.append(Held{dcId, QPointer<FakeDcConnection>(&c), rpc});
        else
            answerGetFile(dcId, c, rpc);
        return true;
    }
    case tg::UploadGetCdnFileRequest::kId: {
        const QByteArray token = d.readBytes();
        const std::int64_t offset = d.readInt64();
        const int limit = d.readInt32();
        const auto it = cdnFiles_.find(token);
        if (dcId != cdnDc_ || it == cdnFiles_.end()) {
            c.replyRpcError(rpc.msgId, 400, "FILE_TOKEN_INVALID");
            return true;
        }
        Document& doc = documents_[it->document];
        TlEncoder e;
        // Every chunk request gets this answer until a reupload call clears the flag.
        if (doc.reuploadFirst) {
            e.writeUint32(kCdnFileReuploadNeeded);
            e.writeBytes(QByteArrayLiteral("request-token"));
            c.replyRpcResult(rpc.msgId, e.toBytes());
            return true;
        }
        QByteArray plain = slice(doc, offset, limit);
        // Flips one bit in a single chunk, so its hash no longer matches; asking again returns the
        // right bytes.
        if (doc.corruptFirst && !plain.isEmpty()) {
            doc.corruptFirst = false;
            plain[0] = char(plain[0] ^ 1);
        }
        e.writeUint32(kCdnFile);
        // CTR mode XORs the same keystream in both directions, so the decrypt function also
        // encrypts.
        e.writeBytes(aesCtrDecrypt(plain, it->key, chunkIv(it->iv, offset)));
        c.replyRpcResult(rpc.msgId, e.toBytes());
        return true;
    }
    case tg::UploadReuploadCdnFileRequest::kId: {
        const QByteArray token = d.readBytes();
        ++cdnReuploads_;
        // An unknown token changes nothing, yet still gets the empty hash list.
        if (const auto it = cdnFiles_.find(token); it != cdnFiles_.end())
            documents_[it->document].reuploadFirst = false;
        TlEncoder e;
        e.writeUint32(TlEncoder::kVectorId);
        e.writeInt32(0);
        c.replyRpcResult(rpc.msgId, e.toBytes());
        return true;
    }
    case tg::UploadGetCdnFileHashesRequest::kId: {
        ++cdnHashRequests_;
        const QByteArray token = d.readBytes();
        const std::int64_t offset = d.readInt64();
        const auto it = cdnFiles_.find(token);
        if (it == cdnFiles_.end()) {
            c.replyRpcError(rpc.msgId, 400, "FILE_TOKEN_INVALID");
            return true;
        }
        const QByteArray& bytes = documents_[it->document].bytes;
        TlEncoder e;
        e.writeUint32(TlEncoder::kVectorId);
        QList<std::int64_t> pieces;
        // Covers up to 524288 bytes from the offset, so at most four pieces, the last possibly
        // short. A 300000-byte file asked from 0 gives pieces at 0, 131072 and 262144, the last
        // 37856 bytes long. At or past the end the list is empty.
        for (std::int64_t at = offset; at < std::min<std::int64_t>(offset + 524288, bytes.size()); at += kCdnHashPiece)
            pieces.append(at);
        e.writeInt32(int(pieces.size()));
        for (std::int64_t at : pieces) {
            const QByteArray piece = bytes.mid(at, kCdnHashPiece);
            e.writeUint32(kFileHash);
            e.writeInt64(at);
            e.writeInt32(int(piece.size()));
            e.writeBytes(sha256(piece));
        }
        c.replyRpcResult(rpc.msgId, e.toBytes());
        return true;
    }
    default:
        return false;
    }
}

// Answers one download, either directly or when held requests are released. The checks run from
// location to document, data centre, reference and range, and the first that fails decides the
// error.
void FakeCluster::answerGetFile(int dcId, FakeDcConnection& c, const Rpc& rpc) {
    --inFlight_;
    ++getFileRequests_;
    TlDecoder d(rpc.body);
    d.readUint32();
    d.readInt32(); // flags
    if (d.readUint32() != kDocumentLocation) {
        c.replyRpcError(rpc.msgId, 400, "LOCATION_INVALID");
        return;
    }
    const std::int64_t id = d.readInt64();
    d.readInt64(); // access hash
    const QByteArray reference = d.readBytes();
    d.readString(); // thumb size
    const std::int64_t offset = d.readInt64();
    const int limit = d.readInt32();
    // Logged before the checks below, so offsets of refused and redirected requests appear too.
    getFileOffsets_[dcId].append(offset);
    const auto it = documents_.find(id);
    if (it == documents_.end()) {
        c.replyRpcError(rpc.msgId, 400, "FILE_ID_INVALID");
        return;
    }
    Document& doc = it->second;
    if (doc.dc != dcId) {
        c.replyRpcError(rpc.msgId, 303, "FILE_MIGRATE_" + QByteArray::number(doc.dc));
        return;
    }
    if (reference != doc.fileReference) {
        ++refusedReferences_;
        c.replyRpcError(rpc.msgId, 400, "FILE_REFERENCE_EXPIRED");
        return;
    }
    // The service's precise-mode limits.
    if (offset < 0 || offset % 1024 != 0) {
        c.replyRpcError(rpc.msgId, 400, "OFFSET_INVALID");
        return;
    }
    // A request must stay inside one 1 MiB window. From offset 1047552 a limit of 1024 ends at
    // 1048575 and passes; 2048 would end at 1049599, in the next window, and is refused.
    if (limit <= 0 || limit % 1024 != 0 || limit > kMiB || offset / kMiB != (offset + limit - 1) / kMiB) {
        c.replyRpcError(rpc.msgId, 400, "LIMIT_INVALID");
        return;
    }
    TlEncoder e;
    if (doc.viaCdn && cdnDc_ != 0) {
        // The token is derived from the document id, so later requests find the same key and IV,
        // and chunks fetched under an earlier redirect still decrypt.
        const QByteArray token = QByteArrayLiteral("cdn-") + QByteArray::number(id);
        if (!cdnFiles_.contains(token))
            cdnFiles_[token] = CdnFile{id, weakRandomBytes(32), weakRandomBytes(16)};
        const CdnFile& cdn = cdnFiles_[token];
        e.writeUint32(kFileCdnRedirect);
        e.writeInt32(cdnDc_);
        e.writeBytes(token);
        e.writeBytes(cdn.key);
        e.writeBytes(cdn.iv);
        e.writeUint32(TlEncoder::kVectorId);
        e.writeInt32(0);
        c.replyRpcResult(rpc.msgId, e.toBytes());
        return;
    }
    e.writeUint32(kUploadFile);
    e.writeUint32(kFileUnknown);
    e.writeInt32(0);
    // A stored chunk goes out from where it lies, behind its TL header, as a
    // data centre serves files; made-up and odd-sized ones are put together.
    const qsizetype stored = doc.synthetic > 0 ? 0 : std::max<qsizetype>(0, doc.bytes.size() - offset);
    const qsizetype length = std::min<qsizetype>(limit, stored);
    // From 254 bytes on TL uses a four-byte length header, and a multiple of 4 needs no padding
    // after the data; only then can the stored bytes follow the header unchanged.
    if (length >= 254 && length % 4 == 0) {
        // The marker 254 is followed by the length in three little-endian bytes: 1024 becomes FE
        // 00 04 00. The 1 MiB limit fits in 24 bits.
        e.writeUint32(254u | (std::uint32_t(length) << 8));
        c.replyRpcResult(rpc.msgId, e.toBytes(), QByteArrayView(doc.bytes).sliced(offset, length));
    } else {
        e.writeBytes(slice(doc, offset, limit));
        c.replyRpcResult(rpc.msgId, e.toBytes());
    }
    // A document's own interval overrides the cluster-wide one. With 3, the reference changes
    // after the third, sixth and ninth chunk, so the chunk just sent is unaffected and the next
    // request needs the new reference. CDN redirects return earlier and are not counted.
    const int every = doc.expireEvery > 0 ? doc.expireEvery : referencesExpireEvery;
    if (every > 0 && ++doc.chunksServed % every == 0)
        expireReference(id);
}

} // namespace korallo::testing
