// The fault run: two or three devices, each a process of its own with its own
// folder, work on one storage chat through a seeded random schedule of edits,
// transfers and faults (kills, dropped and late connections, answers lost or
// held back across a kill at the publish, 429s, refusals, an unreachable
// network), with encryption turned on from two devices at once, runs of more
// than 64 publishes, media imported from outside, the index unpinned or
// deleted by the user, device clocks jumping ahead and devices starting over,
// beside a device that follows the drive's written rules alone (it keeps only
// their keys in the index, and edits and deletes for good as they say).
// At every quiet point all devices sync with no fault active, a change on one
// reaches the others with no explicit sync, and the checker looks at what a
// user can reach against what each device confirmed.
// A failing run prints its seed and the shortest step list that still fails.
// Usage: faultrun SEED STEPS [bot|account] [--keep i,j,...] [--no-shrink] [--verbose] [--parts]
//        (--parts: beside them a device that keeps the written keys alone)
//        faultrun --case NAME [bot|account|group] [--verbose]   one of kCases ("group": the bot road in a group)
#include "peer_race.h"
#include "shrink.h"
#include "value_history.h"

#include "base/json.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>

using namespace kelpbox;
using kelpbox::faultrun::History;

namespace {

constexpr std::int64_t kChat = -1003000000077;
constexpr std::int64_t kPartSize = 32 * 1024;
constexpr int kQuietEvery = 25;
// The longest a late fault holds a call back.
constexpr int kMaxLateMs = 800;
// How long a held publish keeps its answer back; the device is killed before it comes.
constexpr int kHeldMs = 5000;
constexpr int kKillWhileHeldMs = 2500;
// The bot road's change-check period in the run, and how long an idle device
// may take to show another's change: a check, the debounce and a sync.
constexpr int kBotCheckMs = 1000;
// Quiet machines take 2-3 s; the rest is room for a loaded one.
constexpr int kIdleDeadlineMs = 45'000;
// More than the 64 publishes an older engine kept in reach.
constexpr int kBurst = 66;
const QString kPassphrase = QStringLiteral("kelp run passphrase");

enum class Kind {
    create, renameFile, renameFolder, moveFile, moveFolder, favourite, trashFile, trashFolder, restore, forget,
    upload, download, range, sync, encrypt,
    kill, killDuring, drop, late, tooMany, refuse, unreachable, heldPublish, burst, quiet,
    import, unpin, deleteIndex, clockJump, newDevice, owner, parts, emptyTrash
};

const char* kindName(Kind k) {
    static const char* names[] = {"create", "renameFile", "renameFolder", "moveFile", "moveFolder", "favourite",
                                  "trashFile", "trashFolder", "restore", "forget", "upload", "download", "range",
                                  "sync", "encrypt", "kill", "killDuring", "drop", "late", "tooMany", "refuse",
                                  "unreachable", "heldPublish", "burst", "quiet", "import", "unpin", "deleteIndex",
                                  "clockJump", "newDevice", "owner", "parts", "emptyTrash"};
    return names[int(k)];
}

struct Step {
    Kind kind;
    int device;
    std::uint32_t a, b, c;
};

QList<Step> schedule(std::uint64_t seed, int count, int devices, bool parts) {
    std::mt19937_64 rng(seed);
    // Edits and transfers outweigh faults; a quiet point closes every stretch.
    const std::vector<std::pair<Kind, int>> weights = {
        {Kind::create, 8},  {Kind::renameFile, 6}, {Kind::renameFolder, 4}, {Kind::moveFile, 6},
        {Kind::moveFolder, 3}, {Kind::favourite, 5}, {Kind::trashFile, 4}, {Kind::trashFolder, 2},
        {Kind::restore, 4}, {Kind::forget, 3}, {Kind::upload, 12}, {Kind::download, 5}, {Kind::range, 4},
        {Kind::sync, 6},    {Kind::kill, 2},       {Kind::killDuring, 4},  {Kind::drop, 3},
        {Kind::late, 3},    {Kind::tooMany, 2},    {Kind::refuse, 2},      {Kind::unreachable, 1},
        {Kind::heldPublish, 1}, {Kind::import, 2}, {Kind::unpin, 1},      {Kind::deleteIndex, 1},
        {Kind::clockJump, 1}, {Kind::newDevice, 1}, {Kind::owner, 4}, {Kind::parts, parts ? 8 : 0}, {Kind::emptyTrash, 1}};
    std::vector<int> w;
    for (const auto& [k, n] : weights)
        w.push_back(n);
    std::discrete_distribution<int> pick(w.begin(), w.end());
    QList<Step> steps;
    for (int i = 0; i < count; ++i) {
        Step s{weights[pick(rng)].first, int(rng() % devices), std::uint32_t(rng()), std::uint32_t(rng()),
               std::uint32_t(rng())};
        // Encryption turned on from two devices, the second not yet synced.
        if (i == count / 3 || i == count / 3 + 1) {
            s.kind = Kind::encrypt;
            s.device = i - count / 3;
        }
        // A publish whose answer a kill cut off, then more than 64 publishes
        // elsewhere: once in a short run, every thousand steps in a long one.
        const int at = count < 1000 ? 2 * count / 3 : i - i % 1000 + 666;
        if (i == at || i == at + 1) {
            s.kind = i == at ? Kind::heldPublish : Kind::burst;
            s.device = i == at ? 1 : 0;
        }
        if ((i + 1) % kQuietEvery == 0)
            s.kind = Kind::quiet;
        steps << s;
    }
    steps << Step{Kind::quiet, 0, 0, 0, 0};
    return steps;
}

QByteArray shortSha(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(16);
}

// A check that failed: what it says, and which check on which kind of item
// (a shrink keeps to that one); a failure that names none is told by its
// words without their ids and numbers.
struct Failure {
    Failure(QString m, QString c = {}) : message(std::move(m)), check(std::move(c)) {}
    QString message;
    QString check;

    QString signature() const { return check.isEmpty() ? faultrun::wordsOf(message) : check; }
};

// The losses the peer race took that the checker excused, by what was lost
// and how its publish went under.
struct Excused {
    std::map<QString, int> byWhat;
    std::map<QString, int> byShape;
    int total() const {
        int n = 0;
        for (const auto& [what, count] : byWhat)
            n += count;
        return n;
    }
    QString text() const {
        QStringList parts;
        for (const auto& [what, count] : byWhat) {
            QString many = what + QLatin1Char('s');
            if (what.endsWith(QLatin1String(" not yet confirmed"))) // the noun comes first there
                many = what.section(QLatin1Char(' '), 0, 0) + QStringLiteral("s not yet confirmed");
            parts << QStringLiteral("%1 %2").arg(count).arg(count == 1 ? what : many);
        }
        for (const auto& [shape, count] : byShape)
            parts << QStringLiteral("%1 under %2 publish").arg(count).arg(shape);
        return QStringLiteral("the peer race excused %1 loss%2%3")
            .arg(total())
            .arg(total() == 1 ? "" : "es")
            .arg(parts.isEmpty() ? QString() : QStringLiteral(" (") + parts.join(QStringLiteral(", ")) + QLatin1Char(')'));
    }
};

// The programs the run starts sit beside it, so that a copy of the three
// keeps running while the build folder is rebuilt.
QString sibling(const QString& program) { return QCoreApplication::applicationDirPath() + QLatin1Char('/') + program; }

// The place the devices store into: the Bot API server process, or the
// loopback data centre of the account road.
class Road {
public:
    virtual ~Road() = default;
    // `folder`: the run's own, where the server's trace goes.
    virtual void start(const QString& folder) = 0;
    // Arguments a device process takes before its folder.
    virtual QStringList deviceArguments() const = 0;
    virtual QString deviceProgram() const = 0;
    // The chat as the road sees it, for a failure's report.
    virtual Json chatDump() = 0;
    virtual void clearFaults() = 0;
    // A fault of `kind` on the next `times` calls of `method` ("*" for any).
    virtual void fault(const QString& method, const QString& kind, int times, int value) = 0;
    virtual QStringList faultMethods() const = 0;
    // The calls of one kind: "publish" (an index put in the pinned place),
    // "part" (a part sent), "indexRead", "delete" or "pin".
    virtual QStringList methodsFor(const QString& what) const = 0;
    // Someone pins a message of their own in the chat; its id. None where the road cannot.
    virtual std::optional<std::int64_t> pinForeign() { return std::nullopt; }
    // The chat's owner unpins every message.
    virtual void unpin() = 0;
    // The chat's owner deletes the pinned message.
    virtual void deleteIndex() = 0;
    // Arguments a device process takes after its passphrase.
    virtual QStringList deviceTail() const { return {}; }
    // No call gets through for `ms` milliseconds.
    virtual void outage(int ms) = 0;
    // A document reaches the chat from outside, for the devices to import: the
    // chat's owner sends it to the bot, or forwards it into the channel.
    virtual void importMedia(const QString& fileName, const QByteArray& bytes) = 0;
    // Another program of the bot sets a webhook (on) or deletes it; false where there is no bot.
    virtual bool webhook(bool /*on*/) { return false; }
    // The chat's owner deletes, for both sides, the item they sent the bot as
    // `fileName`; false where nothing is sent to a bot.
    virtual bool ownerDeletesSent(const QString& /*fileName*/) { return false; }
    // Flood control on the next call of `method`: it asks for a wait of
    // `seconds`, which every call inside it meets; false where the road has none.
    virtual bool flood(const QString& /*method*/, int /*seconds*/) { return false; }
    // The calls that came inside such a wait, after the answer that asked for it.
    virtual QStringList callsDuringWaits() { return {}; }

    // The chat's owner, from their own app: a text, a media item of theirs
    // (a photo on the bot road, a document on the account road), a forward
    // within the chat of one of their messages, a delete of one. The new
    // message's id; 0 when there is none.
    virtual std::int64_t ownerPostText(const QString& text) = 0;
    virtual std::int64_t ownerPostMedia(const QString& name, const QByteArray& bytes) = 0;
    virtual std::int64_t ownerForward(std::int64_t messageId) = 0;
    virtual void ownerDelete(std::int64_t messageId) = 0;
    // The owner posts in the chat the item last imported, as well: the same
    // document with a caption of their own on the bot road, a forward within
    // the channel of it on the account road.
    virtual std::int64_t ownerPostSameAsImport() = 0;
    // A member forwards the pinned index within a group, and pins the forward
    // when `pin`; none where the chat is no group.
    virtual std::optional<std::int64_t> memberForwardsIndex(bool /*pin*/) { return std::nullopt; }
    // `count` older messages of the owner's, with ids past 32 bits where the road has them.
    virtual void fill(int count) = 0;
    // Who made, deleted, edited, pinned and unpinned each message so far:
    // [{"message_id","madeBy","madeWith","madeAt","deletedBy","editedBy","pinnedBy","unpinnedBy"}...], with
    // "pinnedAt" and "unpinnedAt" where the road keeps when they landed.
    virtual Json records() = 0;
    // Whom the records name for what the devices' calls did.
    virtual QString kelpbox() const = 0;
    // Whether the road can read the chat: there, a device finds and deletes
    // the messages of sends whose answer was lost.
    virtual bool readsHistory() const = 0;
};

class BotRoad final : public Road {
public:
    // In a group, which the bot and the owner administer, when `group`.
    explicit BotRoad(bool group = false) : group_(group) {}
    ~BotRoad() override {
        server_.kill();
        server_.waitForFinished();
    }
    void start(const QString& folder) override {
        server_.setStandardErrorFile(folder + QStringLiteral("/server.log"));
        server_.start(sibling(QStringLiteral("bot_api_server")), {QStringLiteral("--port"), QStringLiteral("0")});
        if (!server_.waitForReadyRead(10'000))
            throw Failure{QStringLiteral("the Bot API server did not start")};
        const QByteArray line = server_.readLine().trimmed();
        port_ = line.startsWith("listening ") ? line.mid(10).toUShort() : 0;
        if (!port_)
            throw Failure{QStringLiteral("the Bot API server said: ") + QString::fromUtf8(line)};
        if (group_) {
            control(QStringLiteral("addGroup"), {{"chat_id", kChat}, {"title", "Family"}});
            control(QStringLiteral("setAdministrators"),
                    {{"chat_id", kChat}, {"user_ids", Json::array({kOwner, std::int64_t(123456789)})}});
        } else {
            control(QStringLiteral("addChannel"), {{"chat_id", kChat}, {"title", "Drive"}});
        }
        control(QStringLiteral("addPrivateChat"), {{"chat_id", kOwner}, {"first_name", "Owner"}});
        if (!group_)
            control(QStringLiteral("setAdministrators"), {{"chat_id", kChat}, {"user_ids", Json::array({kOwner})}});
    }
    QStringList deviceArguments() const override {
        return {QStringLiteral("bot"), endpoint(), QStringLiteral("123456789:AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsawq"),
                QString::number(kChat)};
    }
    QString deviceProgram() const override { return sibling(QStringLiteral("faultrun_device")); }
    Json chatDump() override {
        Json out = Json::array();
        for (const Json& m : control(QStringLiteral("messages"), {{"chat_id", kChat}})) {
            // A message without a caption is told by its text or its document, and as a copy by where it came from.
            std::string shown = m.value("caption", m.value("text", std::string()));
            if (shown.empty() && m.contains("document"))
                shown = "document " + m["document"].value("file_name", std::string());
            if (m.contains("forward_origin"))
                shown += " [forwarded from " + std::to_string(m["forward_origin"].value("message_id", std::int64_t(0))) + "]";
            out.push_back({{"id", m.value("message_id", std::int64_t(0))}, {"caption", shown}});
        }
        out.push_back({{"pinned", control(QStringLiteral("pinned"), {{"chat_id", kChat}})}});
        return out;
    }
    void clearFaults() override { control(QStringLiteral("clearFaults"), Json::object()); }
    void fault(const QString& method, const QString& kind, int times, int value) override {
        Json params{{"method", toStd(method)}, {"times", times}};
        if (kind == QLatin1String("429")) {
            params["status"] = 429;
            params["description"] = "Too Many Requests: retry after 1";
            params["retry_after"] = 1;
        } else if (kind == QLatin1String("refuse")) {
            params["status"] = 400;
            params["description"] = "Bad Request: refused by the fault run";
        } else if (kind == QLatin1String("error")) {
            params["status"] = 500;
            params["description"] = "Internal Server Error";
        } else if (kind == QLatin1String("held")) {
            params["kind"] = "late"; // carried out at once, answered after the pause
            params["delay_ms"] = value;
        } else {
            // Every other dropped connection is dropped after the call was carried out.
            params["kind"] = kind == QLatin1String("close") && ++mixed_ % 2 ? "lost" : toStd(kind);
            params["delay_ms"] = value;
        }
        control(QStringLiteral("fail"), params);
    }
    void outage(int ms) override { control(QStringLiteral("outage"), {{"ms", ms}}); }
    QStringList faultMethods() const override {
        return {QStringLiteral("*"), QStringLiteral("sendDocument"), QStringLiteral("editMessageMedia"),
                QStringLiteral("getFile"), QStringLiteral("file"), QStringLiteral("pinChatMessage"),
                QStringLiteral("getChat"), QStringLiteral("deleteMessages")};
    }
    QStringList methodsFor(const QString& what) const override {
        static const QMap<QString, QStringList> methods = {
            {QStringLiteral("publish"), {QStringLiteral("editMessageMedia"), QStringLiteral("pinChatMessage")}},
            {QStringLiteral("part"), {QStringLiteral("sendDocument")}},
            {QStringLiteral("indexRead"), {QStringLiteral("file")}},
            {QStringLiteral("delete"), {QStringLiteral("deleteMessages")}},
            {QStringLiteral("pin"), {QStringLiteral("pinChatMessage")}},
            {QStringLiteral("copy"), {QStringLiteral("copyMessage")}},
            {QStringLiteral("check"), {QStringLiteral("getChat")}}};
        return methods.value(what);
    }
    void unpin() override { control(QStringLiteral("unpinAll"), {{"chat_id", kChat}}); }
    void deleteIndex() override {
        const Json pinned = control(QStringLiteral("pinned"), {{"chat_id", kChat}});
        if (pinned.is_number_integer())
            control(QStringLiteral("deleteMessage"), {{"chat_id", kChat}, {"message_id", pinned}});
    }
    // "Welcome", posted and pinned by the channel's owner.
    std::optional<std::int64_t> pinForeign() override {
        const std::int64_t id = ownerPost({{"text", "Welcome"}});
        control(QStringLiteral("pinMessage"), {{"chat_id", kChat}, {"message_id", id}});
        return id;
    }
    void importMedia(const QString& fileName, const QByteArray& bytes) override {
        lastImport_ = control(QStringLiteral("addFile"),
                              {{"base64", bytes.toBase64().toStdString()}, {"file_name", toStd(fileName)}});
        sent_[fileName] = control(QStringLiteral("userMessage"),
                                  {{"chat_id", kOwner}, {"from_id", kOwner}, {"content", {{"document", lastImport_}}}})
                              .get<std::int64_t>();
    }
    bool ownerDeletesSent(const QString& fileName) override {
        const auto sent = sent_.find(fileName);
        if (sent == sent_.end())
            return false;
        control(QStringLiteral("deleteMessage"), {{"chat_id", kOwner}, {"message_id", sent->second}});
        return true;
    }
    bool flood(const QString& method, int seconds) override {
        control(QStringLiteral("flood"), {{"method", toStd(method)}, {"retry_after", seconds}});
        return true;
    }
    QStringList callsDuringWaits() override {
        QStringList calls;
        for (const Json& c : control(QStringLiteral("floodCalls"), Json::object()))
            calls << QStringLiteral("%1 %2 ms in")
                         .arg(QString::fromStdString(c.value("method", std::string())))
                         .arg(c.value("after_ms", std::int64_t(0)));
        return calls;
    }
    std::int64_t ownerPostText(const QString& text) override { return ownerPost({{"text", toStd(text)}}); }
    std::int64_t ownerPostMedia(const QString& name, const QByteArray& bytes) override {
        const Json file =
            control(QStringLiteral("addFile"), {{"base64", bytes.toBase64().toStdString()}, {"file_name", toStd(name)}});
        const Json size = {{"file_id", file["file_id"]}, {"file_unique_id", file["file_unique_id"]},
                           {"file_size", file["file_size"]}, {"width", 800}, {"height", 600}};
        return ownerPost({{"photo", Json::array({size})}});
    }
    std::int64_t ownerForward(std::int64_t messageId) override {
        Json params{{"chat_id", kChat}, {"message_id", messageId}};
        if (group_)
            params["from_id"] = kOwner;
        return control(QStringLiteral("forwardMessage"), params).get<std::int64_t>();
    }
    void ownerDelete(std::int64_t messageId) override {
        control(QStringLiteral("deleteMessage"), {{"chat_id", kChat}, {"message_id", messageId}});
    }
    std::int64_t ownerPostSameAsImport() override {
        return lastImport_.is_null() ? 0 : ownerPost({{"document", lastImport_}, {"caption", "my own copy"}});
    }
    std::optional<std::int64_t> memberForwardsIndex(bool pin) override {
        const Json pinned = control(QStringLiteral("pinned"), {{"chat_id", kChat}});
        if (!group_ || !pinned.is_number_integer())
            return std::nullopt;
        const std::int64_t forward =
            control(QStringLiteral("forwardMessage"),
                    {{"chat_id", kChat}, {"message_id", pinned}, {"from_id", kMember}, {"by", "member"}})
                .get<std::int64_t>();
        if (pin)
            control(QStringLiteral("pinMessage"), {{"chat_id", kChat}, {"message_id", forward}, {"by", "member"}});
        return forward;
    }
    void fill(int count) override {
        control(QStringLiteral("fill"),
                {{"chat_id", kChat}, {"count", count}, {"first_id", std::int64_t(1) << 33}, {"forward_every", 3}});
    }
    Json records() override { return control(QStringLiteral("records"), {{"chat_id", kChat}}); }
    QString kelpbox() const override { return QStringLiteral("bot"); }
    bool readsHistory() const override { return false; }
    bool webhook(bool on) override {
        control(QStringLiteral("webhook"), {{"on", on}});
        return true;
    }
    // A short change check, so that idle devices are tried within the run.
    QStringList deviceTail() const override { return {QString::number(kBotCheckMs)}; }

private:
    // The chat's owner, a user past 32 bits as the service gives them now, and a member of a group.
    static constexpr std::int64_t kOwner = 5000000001;
    static constexpr std::int64_t kMember = 5000000002;
    // A post of the owner's: in a channel as the channel, in a group as the owner.
    std::int64_t ownerPost(const Json& content) {
        if (group_)
            return control(QStringLiteral("userMessage"), {{"chat_id", kChat}, {"from_id", kOwner}, {"content", content}})
                .get<std::int64_t>();
        return control(QStringLiteral("channelPost"), {{"chat_id", kChat}, {"content", content}}).get<std::int64_t>();
    }
    bool group_ = false;
    Json lastImport_; // the document last sent to the bot
    std::map<QString, std::int64_t> sent_; // the owner's messages to the bot, by the name of what they sent
    int mixed_ = 0;
    QString endpoint() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }
    Json control(const QString& name, const Json& params) {
        QNetworkRequest request(QUrl(endpoint() + QStringLiteral("/control/") + name));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        std::unique_ptr<QNetworkReply> reply(nam_.post(request, jsonDump(params)));
        QEventLoop loop;
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(10'000, &loop, &QEventLoop::quit);
        loop.exec();
        if (!reply->isFinished())
            throw Failure{QStringLiteral("the Bot API server did not answer ") + name};
        return jsonParse(reply->readAll())["result"];
    }

    QProcess server_;
    quint16 port_ = 0;
    QNetworkAccessManager nam_;
};

// The account road: one loopback data centre in a process of its own,
// steered by control lines on its stdin, each answered by one line.
class AccountRoad final : public Road {
public:
    ~AccountRoad() override {
        server_.kill();
        server_.waitForFinished();
    }
    void start(const QString& folder) override {
        // Every call it serves and every fault it meets, for a failure's reader.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KELPBOX_FAKE_DC_TRACE"), QStringLiteral("1"));
        server_.setProcessEnvironment(env);
        server_.setStandardErrorFile(folder + QStringLiteral("/dc-trace.log"));
        server_.start(sibling(QStringLiteral("fake_dc_server")), {});
        const QByteArray line = answer(QStringLiteral("start"));
        port_ = line.startsWith("listening ") ? line.mid(10).toUShort() : 0;
        if (!port_)
            throw Failure{QStringLiteral("the data centre said: ") + QString::fromUtf8(line)};
        // A server clock of its own, and references that expire under transfers.
        control("clock -150");
        control("expireReferences 5");
    }
    QStringList deviceArguments() const override {
        return {QStringLiteral("account"), QString::number(port_), QStringLiteral("+100200300"),
                QStringLiteral("12345")};
    }
    QString deviceProgram() const override { return sibling(QStringLiteral("faultrun_device")); }
    Json chatDump() override {
        const Json chat = jsonParse(control("chat"));
        Json out = Json::array();
        for (const Json& m : chat["messages"])
            out.push_back({{"id", m.value("id", std::int64_t(0))}, {"caption", m.value("text", std::string())}});
        out.push_back({{"pinned", chat["pinned"]}});
        out.push_back({{"deleted", chat["deleted"]}});
        return out;
    }
    void clearFaults() override { control("clearFaults"); }
    void fault(const QString& method, const QString& kind, int times, int value) override {
        QByteArray line = "fault " + method.toUtf8() + ' ';
        if (kind == QLatin1String("429"))
            line += "flood " + QByteArray::number(times) + " 1";
        else if (kind == QLatin1String("refuse"))
            line += "refuse " + QByteArray::number(times) + ' ' + refusal(method);
        else if (kind == QLatin1String("late"))
            // Every other one is carried out at once and only its answer is late.
            line += ((++mixed_ % 2) ? "late " : "held ") + QByteArray::number(times) + ' ' + QByteArray::number(value);
        else if (kind == QLatin1String("held"))
            line += "held " + QByteArray::number(times) + ' ' + QByteArray::number(value);
        else if (kind == QLatin1String("error"))
            line += "error " + QByteArray::number(times) + " 500 RPC_CALL_FAIL";
        else if (kind == QLatin1String("close") && ++mixed_ % 2)
            line += "lost " + QByteArray::number(times); // carried out, the answer lost with the connection
        else
            line += kind.toUtf8() + ' ' + QByteArray::number(times);
        control(line);
        if (kind == QLatin1String("429"))
            control("fault " + method.toUtf8() + " error 1 500 RPC_CALL_FAIL");
    }
    void outage(int ms) override { control("outage " + QByteArray::number(ms)); }
    void unpin() override { control("unpin"); }
    void deleteIndex() override { control("deletePinned"); }
    void importMedia(const QString& fileName, const QByteArray& bytes) override {
        lastImport_ = control("forward " + fileName.toUtf8() + ' ' + bytes.toBase64()).toLongLong();
    }
    std::int64_t ownerPostText(const QString& text) override {
        return control("post " + text.toUtf8().replace(' ', '_')).toLongLong();
    }
    std::int64_t ownerPostMedia(const QString& name, const QByteArray& bytes) override {
        return control("postFile " + name.toUtf8() + ' ' + bytes.toBase64()).toLongLong();
    }
    std::int64_t ownerForward(std::int64_t messageId) override {
        return control("forwardWithin " + QByteArray::number(messageId)).toLongLong();
    }
    void ownerDelete(std::int64_t messageId) override { control("delete " + QByteArray::number(messageId)); }
    std::int64_t ownerPostSameAsImport() override { return lastImport_ ? ownerForward(lastImport_) : 0; }
    void fill(int count) override { control("fill " + QByteArray::number(count)); }
    Json records() override { return jsonParse(control("records")); }
    QString kelpbox() const override { return QStringLiteral("kelpbox"); }
    bool readsHistory() const override { return true; }
    QStringList faultMethods() const override {
        return {QStringLiteral("*"),
                QStringLiteral("messages.sendMedia"),
                QStringLiteral("messages.editMessage"),
                QStringLiteral("upload.saveFilePart"),
                QStringLiteral("upload.getFile"),
                QStringLiteral("messages.updatePinnedMessage"),
                QStringLiteral("channels.getFullChannel"),
                QStringLiteral("channels.getMessages"),
                QStringLiteral("messages.getHistory"),
                QStringLiteral("channels.deleteMessages")};
    }
    QStringList methodsFor(const QString& what) const override {
        static const QMap<QString, QStringList> methods = {
            {QStringLiteral("publish"),
             {QStringLiteral("messages.editMessage"), QStringLiteral("messages.updatePinnedMessage")}},
            {QStringLiteral("part"), {QStringLiteral("messages.sendMedia")}},
            {QStringLiteral("indexRead"), {QStringLiteral("upload.getFile")}},
            {QStringLiteral("delete"), {QStringLiteral("channels.deleteMessages")}},
            {QStringLiteral("pin"), {QStringLiteral("messages.updatePinnedMessage")}},
            {QStringLiteral("look"), {QStringLiteral("messages.getHistory")}}};
        return methods.value(what);
    }

private:
    int mixed_ = 0;
    std::int64_t lastImport_ = 0; // the message of the document last forwarded in
    // A 400 the service does answer that call with.
    static QByteArray refusal(const QString& method) {
        static const QMap<QString, QByteArray> errors = {
            {QStringLiteral("messages.sendMedia"), "MEDIA_EMPTY"},
            {QStringLiteral("messages.editMessage"), "MESSAGE_ID_INVALID"},
            {QStringLiteral("upload.saveFilePart"), "FILE_PART_INVALID"},
            {QStringLiteral("upload.getFile"), "LOCATION_INVALID"},
            {QStringLiteral("messages.updatePinnedMessage"), "MESSAGE_ID_INVALID"},
            {QStringLiteral("channels.getFullChannel"), "CHANNEL_INVALID"},
            {QStringLiteral("channels.getMessages"), "MESSAGE_IDS_EMPTY"},
            {QStringLiteral("messages.getHistory"), "PEER_ID_INVALID"},
            {QStringLiteral("channels.deleteMessages"), "MESSAGE_ID_INVALID"}};
        return errors.value(method, "INPUT_FETCH_ERROR");
    }
    QByteArray control(const QByteArray& line) {
        server_.write(line + '\n');
        const QByteArray reply = answer(QString::fromUtf8(line));
        if (!reply.startsWith("ok"))
            throw Failure{QStringLiteral("the data centre refused \"%1\": %2")
                              .arg(QString::fromUtf8(line), QString::fromUtf8(reply))};
        return reply.mid(3);
    }
    QByteArray answer(const QString& what) {
        QElapsedTimer timer;
        timer.start();
        while (!server_.canReadLine()) {
            if (timer.elapsed() > 10'000 || server_.state() == QProcess::NotRunning)
                throw Failure{QStringLiteral("the data centre did not answer ") + what};
            server_.waitForReadyRead(100);
        }
        return server_.readLine().trimmed();
    }

    QProcess server_;
    quint16 port_ = 0;
};

struct Answer {
    bool ok = false;
    QByteArray text;
};

class Device {
public:
    // `parts`: the device that keeps the written keys alone.
    Device(Road& road, QString folder, int number, QString passphrase = kPassphrase, bool parts = false)
        : road_(road), folder_(std::move(folder)), number_(number), passphrase_(std::move(passphrase)),
          parts_(parts) {}
    ~Device() { kill(); }

    void start() {
        process_ = std::make_unique<QProcess>();
        process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_->start(road_.deviceProgram(),
                        (parts_ ? QStringList{QStringLiteral("parts")} : QStringList{}) + road_.deviceArguments() +
                            QStringList{folder_, QString::number(kPartSize), passphrase_} + road_.deviceTail());
        if (!readLineStarting("ready", 20'000))
            throw Failure{QStringLiteral("device %1 did not start").arg(number_)};
    }
    void kill() {
        if (!process_)
            return;
        // SIGKILL, and only while it still runs.
        if (process_->state() != QProcess::NotRunning)
            process_->kill();
        process_->waitForFinished(10'000);
        while (process_->canReadLine()) {
            const QByteArray line = process_->readLine().trimmed();
            if (line.startsWith("log "))
                heard(line.mid(4));
        }
        process_.reset();
    }
    bool alive() const { return process_ && process_->state() == QProcess::Running; }
    // Killed, and everything it kept of the drive gone (its sign-in stays):
    // started again, it is a new device.
    void wipe() {
        kill();
        QDir support(folder_ + QStringLiteral("/support/kelpbox"));
        for (const QString& f : support.entryList({QStringLiteral("index_*")}, QDir::Files))
            support.remove(f);
        QDir(folder_ + QStringLiteral("/cache")).removeRecursively();
    }

    int send(const QByteArray& command) {
        sentAt_ = QDateTime::currentMSecsSinceEpoch();
        const int seq = ++seq_;
        process_->write(QByteArray::number(seq) + ' ' + command + '\n');
        process_->waitForBytesWritten(1000);
        return seq;
    }
    // The answer to `seq`, or none when it did not come in time or the process died.
    std::optional<Answer> wait(int seq, int timeoutMs) {
        const QByteArray okPrefix = "ok " + QByteArray::number(seq);
        const QByteArray errPrefix = "err " + QByteArray::number(seq);
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            while (process_ && process_->canReadLine()) {
                const QByteArray line = process_->readLine().trimmed();
                if (line.startsWith("log "))
                    heard(line.mid(4));
                for (const auto& [prefix, ok] : {std::pair{okPrefix, true}, std::pair{errPrefix, false}})
                    if (line == prefix || line.startsWith(prefix + ' '))
                        return Answer{ok, line.mid(prefix.size() + 1)};
            }
            if (!alive())
                return std::nullopt;
            process_->waitForReadyRead(50);
        }
        return std::nullopt;
    }
    std::optional<Answer> call(const QByteArray& command, int timeoutMs = 120'000) {
        return wait(send(command), timeoutMs);
    }
    int number() const { return number_; }
    void trace(bool on) { trace_ = on; }
    // When its last command went out, ms since the epoch.
    qint64 sentAt() const { return sentAt_; }

    const QString& folder() const { return folder_; }
    qint64 pid() const { return process_ ? process_->processId() : 0; }
    bool parts() const { return parts_; }
    // Its publish and delete trace lines heard since the last call.
    QList<QByteArray> takeEvents() { return std::exchange(events_, {}); }

private:
    // Every trace line goes to "trace.log" in its folder, kept for a failure's reader.
    void heard(const QByteArray& line) {
        if (!traceFile_.isOpen()) {
            QDir().mkpath(folder_);
            traceFile_.setFileName(folder_ + QStringLiteral("/trace.log"));
            traceFile_.open(QIODevice::Append);
        }
        traceFile_.write(QByteArray::number(QDateTime::currentMSecsSinceEpoch()) + ' ' + line + '\n');
        if (trace_)
            std::printf("    d%d %s\n", number_, line.constData());
        if (line.startsWith("publish") || line.startsWith("parts "))
            events_.append(line);
    }

    bool readLineStarting(const QByteArray& prefix, int timeoutMs) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            while (process_->canReadLine())
                if (process_->readLine().startsWith(prefix))
                    return true;
            if (process_->state() == QProcess::NotRunning)
                return false;
            process_->waitForReadyRead(50);
        }
        return false;
    }

    Road& road_;
    QString folder_;
    int number_;
    QString passphrase_;
    std::unique_ptr<QProcess> process_;
    int seq_ = 0;
    bool trace_ = false;
    bool parts_ = false;
    QList<QByteArray> events_;
    qint64 sentAt_ = 0;
    QFile traceFile_;
};

struct Upload {
    QByteArray sha;
    std::int64_t size = 0;
    QByteArray bytes;
    int device = -1;
    int epoch = 0; // the stretch between quiet points it was started in
    // Confirmed by a device that could not know the drive was sealed (see Run::blind_).
    bool blind = false;
};

class Run {
public:
    // `parts`: beside them, a device that keeps the written keys alone ("dp" in scripts).
    Run(std::unique_ptr<Road> road, int devices, bool verbose, bool parts)
        : road_(std::move(road)), verbose_(verbose) {
        if (!dir_.isValid())
            throw Failure{QStringLiteral("no temporary folder")};
        road_->start(dir_.path());
        for (int i = 0; i < devices; ++i)
            devices_.push_back(std::make_unique<Device>(*road_, dir_.filePath(QStringLiteral("device%1").arg(i)), i));
        if (parts)
            parts_ = std::make_unique<Device>(*road_, dir_.filePath(QStringLiteral("parts")), devices, kPassphrase, true);
        for (Device* d : all()) {
            d->trace(verbose);
            d->start();
        }
    }

    // None when every check held.
    std::optional<Failure> play(const QList<Step>& steps) {
        try {
            for (qsizetype i = 0; i < steps.size(); ++i) {
                index_ = i;
                if (i == steps.size() - 1)
                    finish();
                QElapsedTimer took;
                took.start();
                perform(steps[i]);
                if (took.elapsed() > 1000)
                    log(QStringLiteral("%1 took %2 ms").arg(QLatin1String(kindName(steps[i].kind))).arg(took.elapsed()));
            }
            return std::nullopt;
        } catch (const Failure& f) {
            const Failure failed{QStringLiteral("step %1 (%2): %3").arg(index_).arg(QLatin1String(kindName(steps[index_].kind)), f.message),
                                 f.signature()};
            keep(failed);
            return failed;
        }
    }

    // A scripted run, one step a line (see kCases). None when every check held.
    std::optional<Failure> script(const QStringList& lines) {
        const qsizetype last = lines.lastIndexOf(QStringLiteral("quiet"));
        try {
            for (qsizetype i = 0; i < lines.size(); ++i) {
                index_ = i;
                if (i == last)
                    finish();
                scriptLine(lines[i]);
            }
            return std::nullopt;
        } catch (const Failure& f) {
            const Failure failed{QStringLiteral("line %1 \"%2\": %3").arg(index_ + 1).arg(lines[index_], f.message),
                                 f.signature()};
            keep(failed);
            return failed;
        }
    }

    const Excused& excused() const { return excused_; }
    // The run's folder once it failed: each device's own (its drive state,
    // calls.log, trace.log, index.log), the servers' records and the chat.
    const QString& kept() const { return kept_; }

private:
    Device& device(int n) { return *devices_[size_t(n) % devices_.size()]; }
    // "dN", or "dp" for the device that keeps the written keys alone.
    Device& named(const QString& name) {
        if (name.startsWith(QLatin1String("dp")) && parts_)
            return *parts_;
        return device(name.mid(1, 1).toInt());
    }
    // Every device, that one last.
    QList<Device*> all() const {
        QList<Device*> out;
        for (const auto& d : devices_)
            out.append(d.get());
        if (parts_)
            out.append(parts_.get());
        return out;
    }

    // One line of a script:
    //   dN VERB ARGS   device N runs a command; $NAME stands for the item made as NAME
    //   dN@kill ...    ... and is killed while a held answer is on its way
    //   dN& ...        ... without waiting for the answer; "dN join" waits
    //   dN! ...        ... which must fail; dN= ... which must succeed
    //   dN resume      device N resumes its paused uploads, as a quiet point does
    //   dN publishLate MS  device N's next index publish waits MS once built ("dp": that device's)
    //   hold WHAT      the next calls of a kind are carried out and answered late (Road::methodsFor)
    //   fault KIND WHAT TIMES
    //   foreignPin     someone pins a message of their own; unpin: the owner unpins all
    //   import $NAME   a document reaches the chat from outside, to be imported (Road::importMedia)
    //   webhook on|off another program of the bot sets its webhook or deletes it
    //   ownerDeletesSent $NAME  the owner deletes, for both sides, the item sent to the bot as NAME
    //   ownerSameAsImport R [$NAME]  a document reaches the chat (as NAME where given), and the
    //                  owner posts it there as well (Road::ownerPostSameAsImport)
    //   flood WHAT SECONDS      the next call of a kind asks for a wait that every call inside it meets
    //   stop dN        device N is killed and stays down until a line names it
    //   wipe dN        device N starts over as a new device, keeping only its sign-in
    //   moveOn dN      ... as the run's own step does it, once what it holds is out
    //   deleteIndex    the chat's owner deletes the pinned index message
    //   wait MS, quiet
    //   expect [dN] present|absent|gone|top|sealed $NAME, expect [dN] name $NAME NAME,
    //   expect [dN] trashed $NAME [NAME]
    //                  (absent: not listed, or in the trash; gone: not even there;
    //                  trashed: in the trash, named NAME where given)
    //                  ($NAME, or an item's own id such as from-telegram)
    //                  on the drive of device N (0 unless named) as it stands
    //   expect [dN] once   each item imported so far is one file there
    //   expect excused N   the checker has excused N losses to the peer race so far
    void scriptLine(const QString& line) {
        log(line);
        QStringList w = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        const QString head = w.takeFirst();
        if (head == QLatin1String("quiet"))
            return quiet();
        if (head == QLatin1String("wait"))
            return QThread::msleep(w.value(0).toULong());
        if (head == QLatin1String("hold") || head == QLatin1String("fault")) {
            const bool hold = head == QLatin1String("hold");
            for (const QString& method : road_->methodsFor(w.value(hold ? 0 : 1)))
                fault(method, hold ? QStringLiteral("held") : w.value(0), hold ? 1 : w.value(2).toInt(), kHeldMs);
            return;
        }
        if (head == QLatin1String("unpin"))
            return indexGoes(false);
        if (head == QLatin1String("deleteIndex"))
            return indexGoes(true);
        if (head == QLatin1String("ownerDeletesSent")) {
            const QString name = w.value(0).mid(1) + QStringLiteral(".bin");
            if (!road_->ownerDeletesSent(name))
                throw Failure{QStringLiteral("this road has no item %1 sent to a bot").arg(name)};
            sourceGone_.insert(name);
            return;
        }
        if (head == QLatin1String("flood")) {
            const QStringList methods = road_->methodsFor(w.value(0));
            if (methods.isEmpty() || !road_->flood(methods.first(), w.value(1).toInt()))
                throw Failure{QStringLiteral("this road has no flood control on %1").arg(w.value(0))};
            return;
        }
        if (head.startsWith(QLatin1String("owner")))
            return ownerLine(head, w);
        if (head == QLatin1String("memberForwardsIndex")) {
            const auto forward = road_->memberForwardsIndex(w.value(0) == QLatin1String("pin"));
            if (!forward)
                throw Failure{QStringLiteral("this road has no group for a member to forward the index in")};
            return;
        }
        if (head == QLatin1String("fill"))
            return road_->fill(w.value(0).toInt());
        if (head == QLatin1String("wipe")) {
            wiped_ = true;
            return device(w.value(0).mid(1).toInt()).wipe();
        }
        if (head == QLatin1String("moveOn"))
            return startOver(device(w.value(0).mid(1).toInt()));
        if (head == QLatin1String("foreignPin")) {
            const auto id = road_->pinForeign();
            if (!id)
                throw Failure{QStringLiteral("this road cannot pin a foreign message")};
            foreign_.insert(*id);
            return;
        }
        if (head == QLatin1String("expect"))
            return expect(w);
        if (head == QLatin1String("webhook")) {
            if (!road_->webhook(w.value(0) == QLatin1String("on")))
                throw Failure{QStringLiteral("this road has no bot to set a webhook for")};
            return;
        }
        if (head == QLatin1String("stop"))
            return device(w.value(0).mid(1).toInt()).kill();
        if (head == QLatin1String("import"))
            return importMedia(w.value(0).mid(1));
        Device& d = named(head);
        const QString mode = head.mid(2);
        if (!d.alive())
            restart(d);
        if (w.value(0) == QLatin1String("resume") && w.size() == 1)
            return resumePaused(d);
        if (w.value(0) == QLatin1String("join")) {
            if (!d.wait(awaited_[d.number()], 120'000))
                throw Failure{QStringLiteral("device %1 gave no answer").arg(d.number())};
            return;
        }
        const QString verb = w.value(0);
        // Sign-out does not wait for the device's work in hand, and neither does the line.
        const Json st = verb == QLatin1String("signOut") ? Json::object() : state(d);
        for (QString& word : w)
            if (word.startsWith(QLatin1Char('$')))
                word = resolve(st, word).value_or(word);
        const QString target = w.value(1);
        std::vector<std::pair<QString, QString>> effects;
        if (verb == QLatin1String("upload")) {
            w[1] = writeSource(line.section(QLatin1Char('$'), 1, 1).section(QLatin1Char(' '), 0, 0) + QStringLiteral(".bin"),
                               2 * kPartSize + 5, std::uint32_t(qHash(line)));
            if (w.size() < 3)
                w << QStringLiteral("-");
        } else if (verb == QLatin1String("create")) {
            startedFolders_.insert(target);
            if (w.size() < 3)
                w << QStringLiteral("-");
        } else if (verb.startsWith(QLatin1String("rename"))) {
            effects.push_back({QStringLiteral("name:") + target, w.value(2)});
        } else if (verb == QLatin1String("fav")) {
            effects.push_back({QStringLiteral("fav:") + target, w.value(2)});
        } else if (verb == QLatin1String("moveFile")) {
            noteAncestors(target, st, w.value(2) == QLatin1String("-") ? QString() : w.value(2));
        } else if (verb == QLatin1String("forget")) {
            forgettingBelow(st, target);
        } else if (verb == QLatin1String("emptyTrash")) {
            for (const char* list : {"files", "folders"})
                for (const Json& item : items(st, list, [](const Json& j) { return j.value("trashed", false); }))
                    forgettingBelow(st, text(item, "id"));
        } else if (verb == QLatin1String("burst")) {
            history_[QStringLiteral("fav:") + w.value(2)].entries.append({d.number(), QStringLiteral("1"), false, epoch_});
            effects.push_back({QStringLiteral("fav:") + w.value(2), QStringLiteral("0")});
        }
        const QByteArray command = w.join(QLatin1Char(' ')).toUtf8();
        std::optional<Answer> a;
        if (mode == QLatin1String("&")) {
            awaited_[d.number()] = d.send(command);
        } else if (mode == QLatin1String("@kill")) {
            underKill(d, kKillWhileHeldMs, true, [&] { a = call(d, command); });
        } else {
            a = d.call(command);
            if (!a)
                throw Failure{QStringLiteral("device %1 hung on \"%2\"").arg(d.number()).arg(QString::fromUtf8(command))};
        }
        for (const auto& [key, value] : effects)
            history_[key].entries.append({d.number(), value, a && a->ok, epoch_, d.sentAt()});
        log(QStringLiteral("d%1 %2 -> %3").arg(d.number()).arg(QString::fromUtf8(command), a ? QString::fromUtf8(a->text) : QStringLiteral("(none)")));
        if (mode == QLatin1String("!") && a && a->ok)
            throw Failure{QStringLiteral("device %1 reported success").arg(d.number())};
        if (mode == QLatin1String("=") && (!a || !a->ok))
            throw Failure{QStringLiteral("device %1 failed: %2")
                              .arg(d.number())
                              .arg(a ? QString::fromUtf8(a->text) : QStringLiteral("no answer"))};
        if (!a || !a->ok)
            return;
        const QString alias = line.section(QLatin1Char('$'), 1, 1).section(QLatin1Char(' '), 0, 0);
        if (verb == QLatin1String("upload")) {
            const QString id = QString::fromUtf8(a->text.split(' ').value(0));
            confirmUpload(d, id, w[1], st, w[2] == QLatin1String("-") ? QString() : w[2]);
            aliases_[alias] = id;
        } else if (verb == QLatin1String("create")) {
            const QString id = QString::fromUtf8(a->text);
            history_[QStringLiteral("name:") + id].entries.append({d.number(), target, true, epoch_});
            aliases_[alias] = id;
        } else if (verb == QLatin1String("forget") || verb == QLatin1String("emptyTrash")) {
            forgot(a->text, d);
        }
    }

    // An item a delete for good may take, and the files its device sees below it.
    void forgettingBelow(const Json& st, const QString& id) {
        forgetting(id);
        for (const Json& f : items(st, "files"))
            if (chain(st, text(f, "folder")).contains(id))
                forgetting(text(f, "id"));
    }

    // The owner deletes the pinned index message, or unpins it. An upload
    // that no device keeps in its drive state any more (its device started
    // over) had that message as its last record: it may go with it, and
    // stays gone until the user pins that message again.
    void indexGoes(bool deleted) {
        indexDeleted_ = indexDeleted_ || deleted;
        QSet<QString> kept;
        for (const auto& dev : devices_) {
            bool sealedHere = false;
            for (const Json& st : driveStates(*dev)) {
                for (const Json& f : st["index"]["files"])
                    kept << text(f, "id");
                sealedHere = sealedHere || st["index"].contains("crypto");
            }
            if (sealed_ && !sealedHere) {
                log(QStringLiteral("d%1 holds no sealed settings as the index goes").arg(dev->number()));
                blind_.insert(dev->number());
            }
        }
        for (const auto& [id, u] : uploads_)
            if (!kept.contains(id) && !forgotten_.contains(id)) {
                log(QStringLiteral("%1 had only the index message for its record").arg(id));
                forgetting(id);
            }
        for (const Json& m : road_->chatDump())
            if (m.contains("pinned") && m["pinned"].is_number_integer())
                ownerTookPin_.append({QDateTime::currentMSecsSinceEpoch(), m["pinned"].get<std::int64_t>()});
        if (deleted)
            road_->deleteIndex();
        else
            road_->unpin();
    }

    // What the device keeps of each drive on disk.
    static QList<Json> driveStates(Device& dev) {
        QList<Json> states;
        const QDir support(dev.folder() + QStringLiteral("/support/kelpbox"));
        for (const QString& name : support.entryList({QStringLiteral("index_*.json")}, QDir::Files)) {
            QFile file(support.filePath(name));
            if (!file.open(QIODevice::ReadOnly))
                throw Failure{QStringLiteral("cannot read %1").arg(file.fileName())};
            states.append(jsonParse(file.readAll()));
        }
        return states;
    }

    // The running devices besides `d`.
    QList<Device*> othersAlive(const Device& d) const {
        QList<Device*> out;
        for (const auto& other : devices_)
            if (other.get() != &d && other->alive())
                out.append(other.get());
        return out;
    }

    // Whether a device other than `d` holds every publish `d` made.
    bool recordedElsewhere(Device& d) {
        QMap<QString, std::int64_t> made;
        for (const Json& st : driveStates(d))
            if (st.contains("publishSeq"))
                made.insert(text(st, "device"), st["publishSeq"].get<std::int64_t>());
        for (auto it = made.cbegin(); it != made.cend(); ++it) {
            bool held = false;
            for (Device* other : othersAlive(d))
                for (const Json& st : driveStates(*other)) {
                    const Json& lineage = st["index"].value("lineage", Json::object());
                    held = held || lineage.value(toStd(it.key()), std::int64_t(0)) >= it.value();
                }
            if (!held)
                return false;
        }
        return true;
    }

    // An item a delete for good may take. A "From Telegram" that a later
    // import makes again is a new folder, with no favourite mark.
    void forgetting(const QString& id) {
        forgotten_.insert(id);
        if (id == QLatin1String("from-telegram"))
            history_[QStringLiteral("fav:from-telegram")].entries.append({-1, QStringLiteral("0"), false, epoch_});
    }

    // What a delete for good took as its device recorded it: those may go.
    // Of the device that keeps the written keys alone, they may also stay,
    // without their parts: it deletes them before its index lands.
    void forgot(const QByteArray& seen, const Device& by) {
        for (const QByteArray& word : seen.split(' ')) {
            if (word.isEmpty())
                continue;
            const QString id = QString::fromUtf8(word);
            forgetting(id);
            if (by.parts())
                partsForgetting_.insert(id);
            // Every copy of an imported item goes with the one deleted.
            if (origin_.count(id))
                for (const QString& name : imported_)
                    if (startedUploads_.at(name).sha == origin_[id].sha) {
                        DeletedImport& gone = deletedImports_[origin_[id].sha];
                        gone.name = name;
                        gone.taken.insert(id);
                    }
        }
    }

    // The id of the item made as $NAME: by the answer that made it, or, when a
    // kill took the answer, by the source it was uploaded from.
    std::optional<QString> resolve(const Json& st, const QString& word) {
        if (!word.startsWith(QLatin1Char('$')))
            return word; // an item's own id, as "from-telegram"
        const QString alias = word.mid(1);
        if (aliases_.count(alias))
            return aliases_[alias];
        const auto source = startedUploads_.find(alias + QStringLiteral(".bin"));
        if (source == startedUploads_.end())
            return std::nullopt;
        for (const Json& f : st["index"]["files"])
            if (origin_.count(text(f, "id")) && origin_[text(f, "id")].sha == source->second.sha)
                return aliases_[alias] = text(f, "id");
        return std::nullopt;
    }

    // A document of seeded bytes, named NAME.bin, to be imported as NAME.
    void importMedia(const QString& alias) {
        const QString name = alias + QStringLiteral(".bin");
        const QString path = writeSource(name, 5000, std::uint32_t(qHash(name)));
        // Imports land in a folder the drive makes for them.
        startedFolders_.insert(QStringLiteral("From Telegram"));
        history_[QStringLiteral("name:from-telegram")].entries.append({-1, QStringLiteral("From Telegram"), false, epoch_});
        imported_.append(name);
        road_->importMedia(name, sources_[path].bytes);
    }

    // The chat's owner from their own app, as the schedule's step `s` picks:
    // a text, a forward of one of their messages, a media item of their own,
    // an item they send to the bot and post in the chat as well, or a delete
    // of one of their texts. None of it is Kelpbox's to delete, edit, pin or
    // unpin (see ownersMessagesUntouched).
    void ownerActs(const Step& s) {
        static const char* verbs[] = {"ownerPost", "ownerForward", "ownerPostMedia", "ownerSameAsImport", "ownerDelete"};
        ownerLine(QLatin1String(verbs[s.b % std::size(verbs)]), {QString::number(s.a)});
    }

    // One of the owner's steps; `w`: a number that picks among their messages.
    void ownerLine(const QString& verb, const QStringList& w) {
        const std::uint32_t r = w.value(0).toUInt();
        auto pick = [r](const QList<std::int64_t>& ids) { return ids.isEmpty() ? 0 : ids[qsizetype(r % ids.size())]; };
        std::int64_t made = 0;
        if (verb == QLatin1String("ownerPost")) {
            made = road_->ownerPostText(newName("note", r));
            ownerTexts_ << made;
        } else if (verb == QLatin1String("ownerForward")) {
            const std::int64_t text = pick(ownerTexts_);
            const std::int64_t media = pick(ownerMedia_);
            const bool ofText = media == 0 || (text != 0 && r % 2 == 0);
            if (const std::int64_t from = ofText ? text : media) {
                made = road_->ownerForward(from);
                if (made)
                    (ofText ? ownerTexts_ : ownerMedia_) << made;
                // A forward of a media post is new media here, imported as a post is.
                if (made && !ofText) {
                    startedFolders_.insert(QStringLiteral("From Telegram"));
                    history_[QStringLiteral("name:from-telegram")].entries.append(
                        {-1, QStringLiteral("From Telegram"), false, epoch_});
                }
            }
        } else if (verb == QLatin1String("ownerPostMedia")) {
            // Imported in place: a photo on the bot road, a document on the account road.
            const QString name = newName("post", r, QStringLiteral(".bin"));
            const std::int64_t size = 2000 + index_ * 13 + r % 11;
            const QString path = writeSource(name, size, r);
            photos_[size] = sources_[path];
            startedFolders_.insert(QStringLiteral("From Telegram"));
            history_[QStringLiteral("name:from-telegram")].entries.append({-1, QStringLiteral("From Telegram"), false, epoch_});
            made = road_->ownerPostMedia(name, sources_[path].bytes);
            ownerMedia_ << made;
        } else if (verb == QLatin1String("ownerSameAsImport")) {
            importMedia(w.value(1).startsWith(QLatin1Char('$')) ? w.value(1).mid(1) : newName("media", r));
            made = road_->ownerPostSameAsImport();
            if (made)
                ownerCopies_.insert(made);
        } else if (verb == QLatin1String("ownerDelete")) {
            if (const std::int64_t gone = pick(ownerTexts_)) {
                road_->ownerDelete(gone);
                ownerTexts_.removeAll(gone);
                made = gone;
            }
        } else {
            throw Failure{QStringLiteral("no owner's step \"%1\"").arg(verb)};
        }
        log(QStringLiteral("the owner: %1 %2").arg(verb).arg(made));
    }

    // Each item imported so far is one file of `st`, in the trash or not.
    void expectEachImportOnce(const Json& st) {
        for (const QString& name : imported_) {
            const QByteArray sha = startedUploads_.at(name).sha;
            QStringList ids;
            for (const Json& f : st["index"]["files"])
                if (origin_.count(text(f, "id")) && origin_[text(f, "id")].sha == sha)
                    ids << text(f, "id");
            const auto gone = deletedImports_.find(sha);
            // One whose source the owner deleted may never have been copied.
            const bool fits = ids.size() == 1 || (ids.isEmpty() && sourceGone_.contains(name));
            if (gone == deletedImports_.end() ? !fits : !gone->second.mayStay(ids))
                throw Failure{QStringLiteral("import %1 is %2 files: %3").arg(name).arg(ids.size()).arg(ids.join(QLatin1Char(' ')))};
        }
    }

    void expect(QStringList w) {
        const bool onDevice = w.value(0).size() == 2 && w.value(0).startsWith(QLatin1Char('d')) &&
                              (w.value(0)[1].isDigit() || (w.value(0)[1] == QLatin1Char('p') && parts_));
        Device& on = onDevice ? named(w.takeFirst()) : *devices_[0];
        if (!on.alive())
            restart(on);
        if (w.value(0) == QLatin1String("excused")) {
            if (excused_.total() != w.value(1).toInt())
                throw Failure{QStringLiteral("%1, not %2").arg(excused_.text(), w.value(1))};
            return;
        }
        const Json st = state(on);
        if (w.value(0) == QLatin1String("once"))
            return expectEachImportOnce(st);
        const std::optional<QString> id = resolve(st, w.value(1));
        std::optional<Json> item;
        for (const char* list : {"files", "folders"})
            for (const Json& j : st["index"][list])
                if (id && text(j, "id") == *id)
                    item = j;
        const QString what = w.value(0);
        const bool live = item && !item->value("trashed", false);
        QString problem;
        if (what == QLatin1String("trashed")) {
            if (!item || !item->value("trashed", false))
                problem = item ? QStringLiteral("is not in the trash") : QStringLiteral("is not on the drive");
            else if (!w.value(2).isEmpty() && text(*item, "name") != w.value(2))
                problem = QStringLiteral("is named \"%1\"").arg(text(*item, "name"));
        } else if (what == QLatin1String("absent") && live)
            problem = QStringLiteral("is listed");
        else if (what == QLatin1String("gone") && item)
            problem = QStringLiteral("is still on the drive");
        else if (what == QLatin1String("gone"))
            return;
        else if (what != QLatin1String("absent") && !live)
            problem = QStringLiteral("is not listed");
        else if (what == QLatin1String("top") && !text(*item, "folder").isEmpty())
            problem = QStringLiteral("sits in folder ") + text(*item, "folder");
        else if (what == QLatin1String("sealed") && !item->value("enc", false))
            problem = QStringLiteral("is not sealed");
        else if (what == QLatin1String("name") && text(*item, "name") != w.value(2))
            problem = QStringLiteral("is named \"%1\"").arg(text(*item, "name"));
        if (!problem.isEmpty())
            throw Failure{QStringLiteral("%1 (%2) %3").arg(w.value(1), id.value_or(QStringLiteral("never made")), problem)};
    }

    // A drive's lists as the other devices show them: an item whose folder is
    // gone at the top level, a cycle of folders broken at its smallest id.
    static Json walked(Json lists) {
        std::map<std::string, std::string> parent;
        for (const Json& f : lists["folders"])
            parent[f.value("id", std::string())] = f.value("parent", std::string());
        for (auto& [id, p] : parent)
            if (!p.empty() && !parent.count(p))
                p.clear();
        for (const auto& [start, unused] : parent) {
            std::vector<std::string> path;
            std::string at = start;
            while (!at.empty() && std::find(path.begin(), path.end(), at) == path.end()) {
                path.push_back(at);
                at = parent[at];
            }
            if (at.empty())
                continue;
            const auto cycle = std::find(path.begin(), path.end(), at);
            parent[*std::min_element(cycle, path.end())].clear();
        }
        for (Json& f : lists["folders"])
            f["parent"] = parent[f.value("id", std::string())];
        for (Json& f : lists["files"])
            if (!parent.count(f.value("folder", std::string())))
                f["folder"] = "";
        return lists;
    }

    // The device that keeps the written keys alone shows the drive as the
    // others do, but for what its plain changes left in a folder that is
    // gone. It takes only an index newer than its own: when a publish built
    // on a read from before its own landed over that, it keeps its drive, and
    // its changes since the last quiet point may be gone; a user of it starts
    // it over from the pinned index.
    void checkParts(const Json& kelpbox, const Json& reference) {
        if (!parts_)
            return;
        // Nothing starts its sync but a change of its own: it reads the idle check's folder now.
        if (const auto a = parts_->call("sync"); !a || !a->ok)
            throw Failure{QStringLiteral("the device that keeps the written keys alone cannot sync with no fault active: %1")
                              .arg(a ? QString::fromUtf8(a->text) : QStringLiteral("no answer"))};
        Json st = state(*parts_);
        if (!st["deletes"].empty() || st.value("pendingOps", 0) != 0)
            throw Failure{QStringLiteral("the device that keeps the written keys alone still holds changes after quiet syncs")};
        if (walked(comparable(st)) == reference)
            return;
        if (st.value("revision", std::int64_t(0)) < kelpbox.value("revision", std::int64_t(0)))
            throw Failure{QStringLiteral("the device that keeps the written keys alone lists a different drive at "
                                         "revision %1, below the others' %2:\n%3")
                              .arg(st.value("revision", std::int64_t(0)))
                              .arg(kelpbox.value("revision", std::int64_t(0)))
                              .arg(QString::fromUtf8(jsonDump(comparable(st))))};
        log(QStringLiteral("the device that keeps the written keys alone kept its own drive over an older publish; it starts over"));
        unconfirmParts();
        partsLost_ = true;
        parts_->kill();
        QFile::remove(parts_->folder() + QStringLiteral("/support/kelpbox/parts_state.json"));
        restart(*parts_);
        if (const auto a = parts_->call("sync"); !a || !a->ok)
            throw Failure{QStringLiteral("the device that keeps the written keys alone cannot start over")};
        if (const Json listed = walked(comparable(state(*parts_))); listed != reference)
            throw Failure{QStringLiteral("the device that keeps the written keys alone, started over, lists a different "
                                         "drive:\n%1\nthe others:\n%2")
                              .arg(QString::fromUtf8(jsonDump(listed)), QString::fromUtf8(jsonDump(reference)))};
    }

    // Its changes of this stretch count as attempted only.
    void unconfirmParts() {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        for (auto& [key, h] : history_)
            for (History::Entry& e : h.entries)
                if (e.device == parts_->number() && e.epoch == epoch_ && std::exchange(e.confirmed, false))
                    e.writtenOffAt = now;
    }

    // Whether `final`, which the history of `key` does not allow, is a change
    // of the device that keeps the written keys alone that was written off as
    // only attempted, with nothing set since, and came back: its index
    // message still stood in the chat, was pinned again and read.
    bool cameBack(const QString& key, const QString& final) {
        if (!parts_)
            return false;
        const std::optional<History::Entry> e = history_[key].writtenOff(final);
        if (!e || !indexHistory().peerReadAgain(
                      faultrun::Change{key.section(QLatin1Char(':'), 1),
                                       key.startsWith(QLatin1String("name:")) ? faultrun::Change::What::name
                                                                              : faultrun::Change::What::fav,
                                       final, e->at},
                      e->writtenOffAt))
            return false;
        log(QStringLiteral("%1 \"%2\" came back: that device's publish that held it was pinned again").arg(key, final));
        return true;
    }

    // Whether a publish of the device that keeps the written keys alone in
    // this stretch was lost, judged from the index history: it went under one
    // built on a read from before it, a new index message of its went over
    // others' publishes it had not read (the others take it as another
    // lineage), or the owner unpinned or deleted its index message before
    // any other device read it. Its changes of this
    // stretch are then only attempted; else they must stand, or go only as
    // the race does.
    void partsLostUnder() {
        if (!parts_)
            return;
        for (Device* d : all())
            for (const QByteArray& line : d->takeEvents()) {
                const QList<QByteArray> w = line.split(' ');
                if (w.value(0) != "parts")
                    continue;
                if (w.value(1) == "published") {
                    // Pinned as it landed: read pinned there, or pinned by it.
                    partsPinned_.insert({w.value(5).toLongLong(), w.value(7).toLongLong()});
                    // Its index message: when another's pin goes over it, nothing of this system may delete it.
                    partsIndexMessages_.insert(w.value(5).toLongLong());
                } else if (w.value(1) == "sent") {
                    // Sent and never pinned (the pin was refused): it stays, the others cannot show they made it.
                    partsIndexMessages_.insert(w.value(2).toLongLong());
                } else if (w.value(1) == "deleted") {
                    for (const QByteArray& id : w.value(2).mid(1, w.value(2).size() - 2).split(','))
                        if (!id.isEmpty())
                            partsDeleting_.insert(id.toLongLong());
                }
            }
        const QList<std::pair<qint64, std::int64_t>> took = std::exchange(ownerTookPin_, {});
        ownerTakes_ += took;
        const faultrun::IndexHistory& history = indexHistory();
        const std::int64_t judged = partsJudged_;
        for (const faultrun::IndexVersion& v : history.versions())
            partsJudged_ = std::max(partsJudged_, v.n);
        for (const faultrun::IndexVersion& v : history.versions()) {
            if (!v.peer || v.n <= judged)
                continue;
            if (const std::optional<QString> over = history.wentUnderOlderRead(v.sha)) {
                foundNothingOver(v, *over);
                log(QStringLiteral("that device's publish %1 went under %2, built on a read from before it").arg(v.sha, *over));
                unconfirmParts();
                partsLost_ = true;
                return;
            }
            if (const std::optional<QString> over = history.wentOverUnread(v.sha)) {
                log(QStringLiteral("that device's new index message %1 went over %2, which it had not read: the others "
                                   "take it as another lineage")
                        .arg(v.message)
                        .arg(*over));
                unconfirmParts();
                partsLost_ = true;
                return;
            }
            for (const auto& [at, message] : took) {
                if (message != v.message || at < v.at || lastIn(history, message, at) != v.sha)
                    continue;
                const auto read = firstReadByOthers_.find(v.sha);
                if (read != firstReadByOthers_.end() && read->second < at)
                    continue;
                log(QStringLiteral("the owner took that device's index message %1 from the pin before anyone read it").arg(message));
                unconfirmParts();
                partsLost_ = true;
                return;
            }
        }
    }

    // The last version `message` carried before `at`.
    static std::optional<QString> lastIn(const faultrun::IndexHistory& history, std::int64_t message, qint64 at) {
        std::optional<QString> last;
        for (const faultrun::IndexVersion& v : history.versions())
            if (v.message == message && v.at < at)
                last = v.sha;
        return last;
    }

    // A device that found nothing pinned sent a new index over `v`, a
    // publish of the device that keeps the written keys alone. That holds
    // only when `v`'s message was not pinned then: not yet pinned, unpinned
    // as the records have it, or taken from the pin by the owner since that
    // device read it pinned.
    void foundNothingOver(const faultrun::IndexVersion& v, const QString& over) const {
        const auto nothing = foundNothingAt_.find(over);
        const auto mine = publishedAs_.find(v.sha);
        if (nothing == foundNothingAt_.end() || mine == publishedAs_.end() ||
            !partsPinned_.contains({v.message, mine->second.revision}) ||
            !faultrun::stoodPinnedAt(v, faultrun::pinTimes(road_->records(), v.message), nothing->second))
            return;
        for (const auto& [at, message] : ownerTakes_)
            if (at >= mine->second.readAt && at <= nothing->second)
                return;
        throw Failure{QStringLiteral("a device found nothing pinned at %1 and sent index %2 over %3, the index that keeps "
                                     "the written keys alone published in message %4 at %5 and left pinned")
                          .arg(nothing->second)
                          .arg(over, v.sha)
                          .arg(v.message)
                          .arg(v.at)};
    }

    // What the device that keeps the written keys alone deleted for good in
    // this stretch, and the messages it deleted, may stay listed, without
    // them, only when a publish of its own was lost; else its deletes held.
    void settlePartsDeletes() {
        if (std::exchange(partsLost_, false)) {
            partsForgotten_ += partsForgetting_;
            partsDeletedMessages_ += partsDeleting_;
        }
        partsForgetting_.clear();
        partsDeleting_.clear();
    }

    // The index versions the chat took, what each held and the read its
    // device built it on: the servers' records of the documents each message
    // carried, beside the index.log of every device's folder. Read once a
    // quiet point, when a loss beside the peer is found.
    const faultrun::IndexHistory& indexHistory() {
        if (indexHistory_)
            return *indexHistory_;
        std::map<QString, std::pair<QString, Json>> published; // by sha: the device and its line
        std::map<QString, QList<Json>> logs;                    // by device, in order
        for (const QFileInfo& folder : QDir(dir_.path()).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QString by = folder.fileName();
            by = by == QLatin1String("parts") ? QStringLiteral("dp") : by.replace(QLatin1String("device"), QLatin1String("d"));
            for (const QByteArray& line : readFile(folder.filePath() + QStringLiteral("/index.log")).split('\n')) {
                try {
                    logs[by].append(jsonParse(line));
                } catch (const std::exception&) {
                    // a kill may cut the last line short
                }
            }
        }
        std::map<QString, qint64> lastReadAt; // by sha: when a device last read it pinned
        for (const auto& [by, lines] : logs) {
            std::optional<qint64> readAt, nothingAt;
            for (const Json& j : lines) {
                if (j.contains("read")) {
                    const qint64 at = j.value("at", qint64(0));
                    readAt = at;
                    if (!j["read"].is_string())
                        nothingAt = j.value("asked", at); // the answer may have left before a pin that landed since
                    else {
                        lastReadAt[text(j, "read")] = std::max(lastReadAt[text(j, "read")], at);
                        if (by != QLatin1String("dp") && !firstReadByOthers_.count(text(j, "read")))
                            firstReadByOthers_[text(j, "read")] = at;
                    }
                    continue;
                }
                if (!j.contains("publish"))
                    continue;
                published.emplace(text(j, "publish"), std::pair{by, j});
                publishedAs_.emplace(text(j, "publish"), Published{j.value("revision", std::int64_t(-1)), readAt.value_or(0)});
                if (j.value("pinGone", false) && nothingAt)
                    foundNothingAt_.emplace(text(j, "publish"), *nothingAt);
            }
        }
        // What a device of this system held as it published: its own publish before.
        for (const auto& [by, lines] : logs) {
            std::optional<QString> before;
            for (const Json& j : lines)
                if (j.contains("publish") && by != QLatin1String("dp")) {
                    if (before && *before != text(j, "publish"))
                        published[text(j, "publish")].second["held"] = toStd(*before);
                    before = text(j, "publish");
                }
        }
        // A publish made once nothing was pinned goes out from what its device held.
        for (auto& [by, lines] : logs)
            for (qsizetype i = 0; i < lines.size(); ++i) {
                if (!lines[i].value("pinGone", false))
                    continue;
                Json& line = published[text(lines[i], "publish")].second;
                const std::optional<QString> on =
                    faultrun::builtOnOnceUnpinned(lines, i, [&](const QString& sha) -> std::optional<std::int64_t> {
                        const auto known = published.find(sha);
                        if (known == published.end() || !known->second.second.value("revision", Json()).is_number_integer())
                            return std::nullopt;
                        return known->second.second["revision"].get<std::int64_t>();
                    });
                line["on"] = on ? Json(toStd(*on)) : Json();
            }
        QList<faultrun::IndexVersion> versions;
        for (const Json& r : road_->records())
            for (const Json& v : r.value("versions", Json::array())) {
                const auto p = published.find(text(v, "sha"));
                if (p == published.end())
                    continue;
                const Json& line = p->second.second;
                faultrun::IndexVersion version;
                version.n = v.value("n", std::int64_t(0));
                version.at = v.value("at", qint64(0));
                version.message = r.value("message_id", std::int64_t(0));
                version.sha = p->first;
                version.by = p->second.first;
                version.peer = version.by == QLatin1String("dp");
                if (line.value("on", Json()).is_string())
                    version.on = text(line, "on");
                if (line.value("held", Json()).is_string())
                    version.held = text(line, "held");
                version.items = line.value("items", Json());
                if (const auto read = lastReadAt.find(version.sha); read != lastReadAt.end())
                    version.lastReadAt = read->second;
                versions.append(version);
            }
        for (const Json& m : road_->chatDump())
            if (m.contains("pinned"))
                pinnedNow_ = m["pinned"].is_number_integer() ? m["pinned"].get<std::int64_t>() : 0;
        indexHistory_.emplace(versions);
        return *indexHistory_;
    }

    // Whether the written-keys device sent `message` as an index of its own:
    // the chat's first document there is one it published. Its send may have
    // lost its answer, so that it never learned the message's id.
    bool sentByParts(std::int64_t message) {
        if (!parts_)
            return false;
        for (const faultrun::IndexVersion& v : indexHistory().versions())
            if (v.message == message)
                return v.peer; // the first the chat took there
        return false;
    }

    // How the peer race took `change`, when it did (see faultrun::IndexHistory::excuse).
    std::optional<faultrun::RaceShape> raceTook(const faultrun::Change& change) {
        if (!parts_)
            return std::nullopt;
        const faultrun::IndexHistory& history = indexHistory();
        const std::optional<QString> last = history.lastOf(pinnedNow_);
        return last ? history.excuse(change, *last) : std::nullopt;
    }

    // Whether `final`, which the history of `key` does not allow, is what is
    // left once the peer race took confirmed changes of this system's devices
    // that it lacks (see History::racedOver); those are counted.
    bool racedOver(const QString& key, const QString& final, const std::optional<QString>& settled,
                   const QSet<QString>& initial) {
        if (!parts_)
            return false;
        const bool isName = key.startsWith(QLatin1String("name:"));
        const auto took = history_[key].racedOver(final, epoch_, settled, initial, parts_->number(),
                                                  [&](const History::Entry& e) {
                                                      return raceTook(faultrun::Change{
                                                          key.section(QLatin1Char(':'), 1),
                                                          isName ? faultrun::Change::What::name
                                                                 : faultrun::Change::What::fav,
                                                          e.value, e.at});
                                                  });
        if (!took)
            return false;
        for (const auto& [shape, value] : *took)
            countRace(shape, isName ? QStringLiteral("name") : QStringLiteral("favourite mark"),
                      QStringLiteral("%1 \"%2\"").arg(key, value));
        return true;
    }

    void countRace(faultrun::RaceShape shape, const QString& what, const QString& item) {
        ++excused_.byWhat[what];
        ++excused_.byShape[QString::fromLatin1(faultrun::shapeName(shape))];
        log(QStringLiteral("the peer race took %1 %2, under %3 publish").arg(what, item, QLatin1String(faultrun::shapeName(shape))));
    }

    // A failed run keeps its folder, with what the servers hold beside the
    // devices' own files: records.json (who made, edited, pinned and deleted
    // each message, and the documents each carried), chat.json and what
    // failed, failure.txt.
    void keep(const Failure& failed) {
        dir_.setAutoRemove(false);
        kept_ = dir_.path();
        if (QFile out(dir_.filePath(QStringLiteral("steps.log"))); out.open(QIODevice::WriteOnly))
            out.write(steps_);
        if (QFile out(dir_.filePath(QStringLiteral("failure.txt"))); out.open(QIODevice::WriteOnly))
            out.write((failed.message + QStringLiteral("\nthe failed check: ") + failed.signature() + QLatin1Char('\n')).toUtf8());
        for (const auto& [name, read] : std::initializer_list<std::pair<const char*, std::function<Json()>>>{
                 {"records.json", [this] { return road_->records(); }}, {"chat.json", [this] { return road_->chatDump(); }}}) {
            QFile out(dir_.filePath(QString::fromLatin1(name)));
            try {
                const QByteArray bytes = jsonDump(read());
                if (out.open(QIODevice::WriteOnly))
                    out.write(bytes);
            } catch (const std::exception& e) {
                if (out.open(QIODevice::WriteOnly))
                    out.write(QByteArray("cannot be read: ") + e.what());
            } catch (const Failure& f) {
                if (out.open(QIODevice::WriteOnly))
                    out.write("cannot be read: " + f.message.toUtf8());
            }
        }
        if (verbose_)
            std::printf("chat: %s\n", readFile(dir_.filePath(QStringLiteral("chat.json"))).constData());
    }

    static QByteArray readFile(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Every step line is kept for a failed run's steps.log, verbose or not:
    // a timing failure may not come back on a replay.
    void log(const QString& text) {
        const QByteArray line =
            "  [" + QByteArray::number(static_cast<long long>(index_)) + "] " + text.toUtf8() + '\n';
        steps_ += line;
        if (verbose_)
            std::fputs(line.constData(), stdout);
    }

    void restart(Device& d) {
        d.kill();
        d.start();
        // A restarted device keeps its clock as it was.
        if (const int shift = clockShift_[d.number()]; shift != 0 && !d.call("clock " + QByteArray::number(shift)))
            throw Failure{QStringLiteral("device %1 hung on its clock").arg(d.number())};
    }

    Json state(Device& d) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            const auto a = d.call("state");
            if (!a) {
                restart(d);
                continue;
            }
            if (a->ok) {
                Json st = jsonParse(a->text);
                vet(d, st);
                return st;
            }
            log(QStringLiteral("device %1 state: %2").arg(d.number()).arg(QString::fromUtf8(a->text)));
        }
        throw Failure{QStringLiteral("device %1 cannot list its drive").arg(d.number())};
    }

    static QString text(const Json& j, const char* key) { return QString::fromStdString(j.value(key, std::string())); }

    // Every item a device lists the first time it shows: made by some device of the run.
    void vet(const Device& d, const Json& st) {
        for (const Json& f : st["index"]["files"]) {
            const QString id = text(f, "id");
            for (const Json& m : f.value("msgs", Json::array()))
                fileMessages_[id].insert(m.get<std::int64_t>());
            if (origin_.count(id))
                continue;
            const QString name = text(f, "name");
            const std::int64_t size = f.value("size", std::int64_t(-1));
            const auto started = startedUploads_.find(name);
            const auto photo = photos_.find(size);
            if (uploads_.count(id))
                origin_[id] = uploads_[id];
            else if (started != startedUploads_.end() && started->second.size == size)
                origin_[id] = started->second;
            else if (photo != photos_.end() && name.startsWith(QLatin1String("Photo "))) {
                // Named by its date: the name it first shows is the one it was made with.
                origin_[id] = photo->second;
                history_[QStringLiteral("name:") + id].entries.append({-1, name, false, epoch_});
            } else
                throw Failure{QStringLiteral("device %1 lists file %2 (\"%3\", %4 bytes) that no device uploaded")
                                  .arg(d.number())
                                  .arg(id, name)
                                  .arg(f.value("size", std::int64_t(-1)))};
        }
        for (const Json& f : st["index"]["folders"]) {
            const QString id = text(f, "id");
            if (seenFolders_.contains(id))
                continue;
            if (!startedFolders_.contains(text(f, "name")))
                throw Failure{QStringLiteral("device %1 lists folder %2 (\"%3\") that no device created")
                                  .arg(d.number())
                                  .arg(id, text(f, "name"))};
            seenFolders_.insert(id);
        }
    }

    // Why an item in folder `folder` cannot be reached from the top level (or
    // from Trash, through its trashed folder); empty when it can.
    static QString unreachable(const Json& st, QString folder) {
        QMap<QString, QString> parent;
        for (const Json& f : st["index"]["folders"])
            parent[text(f, "id")] = text(f, "parent");
        QSet<QString> seen;
        while (!folder.isEmpty()) {
            if (!parent.contains(folder))
                return QStringLiteral("its folder %1 is gone").arg(folder);
            if (seen.contains(folder))
                return QStringLiteral("its folder %1 sits in a cycle").arg(folder);
            seen.insert(folder);
            folder = parent.value(folder);
        }
        return {};
    }

    // Every folder of the device's drive, trashed ones included, with its parent chain.
    static QStringList chain(const Json& st, QString folder) {
        QStringList out;
        QMap<QString, QString> parent;
        for (const Json& f : st["index"]["folders"])
            parent[text(f, "id")] = text(f, "parent");
        while (!folder.isEmpty() && !out.contains(folder)) {
            out << folder;
            folder = parent.value(folder);
        }
        return out;
    }

    template <typename T>
    const T& pickFrom(const QList<T>& list, std::uint32_t r) {
        return list[qsizetype(r % std::uint32_t(list.size()))];
    }

    // The id of one of `list`, none when it is empty.
    std::optional<QString> pickId(const QList<Json>& list, std::uint32_t r) {
        if (list.isEmpty())
            return std::nullopt;
        return text(pickFrom(list, r), "id");
    }

    QList<Json> items(const Json& st, const char* list, std::function<bool(const Json&)> keep = {}) {
        QList<Json> out;
        for (const Json& j : st["index"][list])
            if (!keep || keep(j))
                out << j;
        return out;
    }

    QString newName(const char* stem, std::uint32_t r, const QString& ext = {}) {
        return QStringLiteral("%1%2_%3%4").arg(QLatin1String(stem)).arg(index_).arg(r % 1000).arg(ext);
    }

    std::int64_t sizeFor(std::uint32_t r) {
        const std::int64_t p = kPartSize;
        const std::int64_t sizes[] = {0, 1, p - 1, p, p + 1, 2 * p - 1, 2 * p, 2 * p + 1, 3 * p + 7, 100, p / 2};
        const std::int64_t pick = sizes[r % std::size(sizes)];
        return (r >> 8) % 4 == 0 ? std::int64_t((r >> 12) % (3 * p)) : pick;
    }

    // Runs an edit; confirmed edits enter the history, unconfirmed ones as attempts.
    std::optional<Answer> edit(Device& d, const QByteArray& command, const std::vector<std::pair<QString, QString>>& effects) {
        const auto a = d.call(command);
        const bool confirmed = a && a->ok;
        for (const auto& [key, value] : effects)
            history_[key].entries.append({d.number(), value, confirmed, epoch_, d.sentAt()});
        if (!a)
            throw Failure{QStringLiteral("device %1 hung on \"%2\"").arg(d.number()).arg(QString::fromUtf8(command))};
        log(QStringLiteral("d%1 %2 -> %3 %4").arg(d.number()).arg(QString::fromUtf8(command)).arg(a->ok ? "ok" : "err").arg(QString::fromUtf8(a->text)));
        return a;
    }

    void noteAncestors(const QString& fileId, const Json& st, const QString& folder) {
        for (const QString& f : chain(st, folder))
            ancestors_[fileId].insert(f);
    }

    void perform(const Step& s) {
        Device& d = device(s.device);
        log(QStringLiteral("%1 on d%2").arg(QLatin1String(kindName(s.kind))).arg(d.number()));
        if (s.kind == Kind::quiet)
            return quiet();
        if (!d.alive())
            restart(d);
        switch (s.kind) {
        case Kind::kill:
            log(QStringLiteral("kill d%1").arg(d.number()));
            return restart(d);
        case Kind::killDuring:
            return killDuring(d, s);
        case Kind::heldPublish:
            return heldPublish(d, s);
        case Kind::drop:
            return fault(pickFrom(road_->faultMethods(), s.a), QStringLiteral("close"), 1 + int(s.b % 3), 0);
        case Kind::late:
            return fault(pickFrom(road_->faultMethods(), s.a), QStringLiteral("late"), 1 + int(s.b % 3),
                                100 + int(s.c % (kMaxLateMs - 100)));
        case Kind::tooMany:
            return fault(pickFrom(road_->faultMethods(), s.a), QStringLiteral("429"), 1 + int(s.b % 2), 0);
        case Kind::refuse: {
            const QString method = pickFrom(road_->faultMethods(), s.a);
            // A refused delete counts as done: those messages may stay in the chat.
            refusedDeletes_ = refusedDeletes_ || method == QLatin1String("*") || method.endsWith(QLatin1String("deleteMessages"));
            return fault(method, QStringLiteral("refuse"), 1, 0);
        }
        case Kind::unreachable:
            return road_->outage(500 + int(s.b % 2500));
        case Kind::import:
            return importMedia(newName("media", s.a));
        case Kind::unpin:
            log(QStringLiteral("the owner unpins the index"));
            return indexGoes(false);
        case Kind::deleteIndex:
            log(QStringLiteral("the owner deletes the index message"));
            return indexGoes(true);
        case Kind::owner:
            return ownerActs(s);
        case Kind::clockJump: {
            // The device's wall clock steps ahead past ten minutes, as after a sleep.
            clockShift_[d.number()] += 660 + int(s.b % 3600);
            const auto a = d.call("clock " + QByteArray::number(clockShift_[d.number()]));
            log(QStringLiteral("d%1's clock runs %2 s ahead").arg(d.number()).arg(clockShift_[d.number()]));
            if (!a)
                throw Failure{QStringLiteral("device %1 hung on its clock").arg(d.number())};
            return;
        }
        case Kind::newDevice:
            return startOver(d);
        case Kind::parts: {
            // What that device does: it edits and deletes for good, and syncs.
            static const Kind kinds[] = {Kind::create,    Kind::renameFile,  Kind::renameFolder, Kind::moveFile,
                                         Kind::moveFolder, Kind::favourite,  Kind::trashFile,    Kind::trashFolder,
                                         Kind::restore,   Kind::forget,      Kind::emptyTrash,   Kind::sync};
            Step inner = s;
            inner.kind = kinds[s.c % std::size(kinds)];
            if (!parts_->alive())
                restart(*parts_);
            return operate(*parts_, inner);
        }
        default:
            return operate(d, s);
        }
    }

    // The user moves from `d` to a new device once it has put out what it
    // holds. A publish that landed is not yet safe: another device's, built on
    // a read from before it, may still land over it, and only `d` could put
    // it out again. So every other device syncs first (its publish in hand
    // lands), then `d` syncs again before it starts over. The device that
    // keeps the written keys alone also puts out, later, what it last read
    // (when it finds nothing pinned): it reads what `d` put out, even when
    // down, or `d` is kept.
    void startOver(Device& d) {
        auto synced = [&](Device& dev) {
            if (!dev.alive())
                restart(dev);
            const auto a = dev.call("sync");
            return a && a->ok;
        };
        if (!synced(d)) {
            log(QStringLiteral("d%1 could not sync, and is kept").arg(d.number()));
            return;
        }
        // A device that is down has nothing on its way.
        for (auto& other : devices_)
            if (other.get() != &d && other->alive() && !synced(*other))
                log(QStringLiteral("d%1 could not sync before d%2 moved on").arg(other->number()).arg(d.number()));
        if (parts_ && !synced(*parts_)) {
            log(QStringLiteral("dp could not sync, and d%1 is kept").arg(d.number()));
            return;
        }
        if (!synced(d)) {
            log(QStringLiteral("d%1 could not sync again, and is kept").arg(d.number()));
            return;
        }
        // Its last publish may only be in the index message yet, or lost
        // under another's publish in hand: the user moves on once another
        // device holds it.
        const bool others = !othersAlive(d).isEmpty();
        for (int round = 0; others; ++round) {
            for (Device* other : othersAlive(d))
                synced(*other);
            if (recordedElsewhere(d))
                break;
            if (round == 3 || !synced(d)) {
                log(QStringLiteral("d%1 is not yet held elsewhere, and is kept").arg(d.number()));
                return;
            }
        }
        log(QStringLiteral("d%1 starts over as a new device").arg(d.number()));
        clockShift_[d.number()] = 0;
        wiped_ = true;
        d.wipe();
        restart(d);
    }

    void fault(const QString& method, const QString& kind, int times, int value) {
        log(QStringLiteral("%1 on %2 x%3").arg(kind, method).arg(times));
        road_->fault(method, kind, times, value);
    }

    void killDuring(Device& d, const Step& s) {
        // An upload most of the time: the kills that matter land between parts.
        Step inner = s;
        inner.kind = (s.b % 3) ? Kind::upload : ((s.b % 2) ? Kind::sync : Kind::renameFile);
        const int delay = int(s.c % 400);
        log(QStringLiteral("kill d%1 %2 ms into %3").arg(d.number()).arg(delay).arg(QLatin1String(kindName(inner.kind))));
        underKill(d, delay, false, [&] { operate(d, inner); });
    }

    // Runs `operation` on `d` with every call cut by a kill after `ms` (or,
    // with `linger`, no sooner than `ms` even when the answer came first), then starts `d` again.
    void underKill(Device& d, int ms, bool linger, const std::function<void()>& operation) {
        killAfterMs_ = ms;
        lingerBeforeKill_ = linger;
        try {
            operation();
        } catch (const Failure& f) {
            // The device was killed under the operation: no answer is expected.
            log(QStringLiteral("killed: %1").arg(f.message));
        }
        killAfterMs_.reset();
        lingerBeforeKill_ = false;
        restart(d);
    }

    // The publish that follows an edit lands, its answer is held back, and the
    // device is killed while it waits: the answer never comes.
    void heldPublish(Device& d, const Step& s) {
        for (const QString& method : road_->methodsFor(QStringLiteral("publish")))
            fault(method, QStringLiteral("held"), 1, kHeldMs);
        Step inner = s;
        inner.kind = s.b % 2 ? Kind::upload : Kind::renameFile;
        log(QStringLiteral("kill d%1 while its publish after %2 is held").arg(d.number()).arg(QLatin1String(kindName(inner.kind))));
        underKill(d, kKillWhileHeldMs, true, [&] { operate(d, inner); });
    }

    std::optional<Answer> call(Device& d, const QByteArray& command) {
        if (!killAfterMs_)
            return d.call(command);
        QElapsedTimer timer;
        timer.start();
        const int seq = d.send(command);
        auto a = d.wait(seq, *killAfterMs_);
        // The answer may come before the publish it starts: the kill waits for that.
        if (lingerBeforeKill_ && timer.elapsed() < *killAfterMs_)
            d.wait(-1, int(*killAfterMs_ - timer.elapsed()));
        d.kill();
        return a;
    }

    void operate(Device& d, const Step& s) {
        const Json st = state(d);
        auto live = [](const Json& j) { return !j.value("trashed", false); };
        const QList<Json> folders = items(st, "folders", live);
        const QList<Json> files = items(st, "files", live);
        const QList<Json> trashed = items(st, "files", [](const Json& j) { return j.value("trashed", false); }) +
                                    items(st, "folders", [](const Json& j) { return j.value("trashed", false); });
        auto folderOrTop = [&](std::uint32_t r) {
            return folders.isEmpty() || r % 4 == 0 ? QString() : text(pickFrom(folders, r), "id");
        };
        auto arg = [](const QString& folder) { return folder.isEmpty() ? QByteArray("-") : folder.toUtf8(); };
        switch (s.kind) {
        case Kind::create: {
            const QString name = newName("dir", s.a);
            startedFolders_.insert(name);
            const QString parent = folderOrTop(s.b);
            const auto a = call(d, "create " + name.toUtf8() + ' ' + arg(parent));
            if (a && a->ok) {
                history_[QStringLiteral("name:") + QString::fromUtf8(a->text)].entries.append({d.number(), name, true, epoch_});
                log(QStringLiteral("d%1 created folder %2").arg(d.number()).arg(QString::fromUtf8(a->text)));
            }
            return;
        }
        case Kind::renameFile:
        case Kind::renameFolder: {
            const bool isFile = s.kind == Kind::renameFile;
            const std::optional<QString> target = pickId(isFile ? files : folders, s.a);
            if (!target)
                return;
            const QString id = *target;
            const QString name = newName(isFile ? "file" : "dir", s.b, isFile ? QStringLiteral(".bin") : QString());
            if (killAfterMs_) {
                history_[QStringLiteral("name:") + id].entries.append({d.number(), name, false, epoch_});
                call(d, (isFile ? "renameFile " : "renameFolder ") + id.toUtf8() + ' ' + name.toUtf8());
                return;
            }
            edit(d, (isFile ? "renameFile " : "renameFolder ") + id.toUtf8() + ' ' + name.toUtf8(),
                 {{QStringLiteral("name:") + id, name}});
            return;
        }
        case Kind::moveFile: {
            if (files.isEmpty())
                return;
            const QString id = text(pickFrom(files, s.a), "id");
            const QString to = folderOrTop(s.b);
            noteAncestors(id, st, to);
            edit(d, "moveFile " + id.toUtf8() + ' ' + arg(to), {});
            return;
        }
        case Kind::moveFolder: {
            if (folders.isEmpty())
                return;
            const QString id = text(pickFrom(folders, s.a), "id");
            const QString to = folderOrTop(s.b);
            // Files below the moved folder now sit below `to` as well.
            for (const Json& f : items(st, "files"))
                if (chain(st, text(f, "folder")).contains(id))
                    noteAncestors(text(f, "id"), st, to);
            edit(d, "moveFolder " + id.toUtf8() + ' ' + arg(to), {});
            return;
        }
        case Kind::favourite: {
            const QList<Json> all = files + folders;
            if (all.isEmpty())
                return;
            const Json& item = pickFrom(all, s.a);
            const QString id = text(item, "id");
            const bool to = !item.value("fav", false);
            edit(d, "fav " + id.toUtf8() + (to ? " 1" : " 0"), {{QStringLiteral("fav:") + id, to ? "1" : "0"}});
            return;
        }
        case Kind::burst: {
            const QList<Json> all = files + folders;
            if (all.isEmpty())
                return;
            const QString id = text(pickFrom(all, s.a), "id");
            log(QStringLiteral("d%1 publishes %2 times").arg(d.number()).arg(kBurst));
            // Toggled on and off: on was set along the way, off stands at the end.
            history_[QStringLiteral("fav:") + id].entries.append({d.number(), QStringLiteral("1"), false, epoch_});
            edit(d, "burst " + QByteArray::number(kBurst) + ' ' + id.toUtf8(), {{QStringLiteral("fav:") + id, "0"}});
            return;
        }
        case Kind::trashFile:
        case Kind::trashFolder: {
            const bool isFile = s.kind == Kind::trashFile;
            if (const auto id = pickId(isFile ? files : folders, s.a))
                edit(d, (isFile ? "trashFile " : "trashFolder ") + id->toUtf8(), {});
            return;
        }
        case Kind::restore:
            if (!trashed.isEmpty())
                edit(d, "restore " + text(pickFrom(trashed, s.a), "id").toUtf8(), {});
            return;
        case Kind::forget: {
            if (trashed.isEmpty())
                return;
            const QString id = text(pickFrom(trashed, s.a), "id");
            // Attempted is enough to excuse a loss: a kill may land after the
            // delete was recorded. The files this device sees below a
            // forgotten folder go with it; what it never saw there stays.
            forgettingBelow(st, id);
            if (const auto a = edit(d, "forget " + id.toUtf8(), {}); a && a->ok)
                forgot(a->text, d);
            return;
        }
        case Kind::emptyTrash: {
            if (trashed.isEmpty())
                return;
            for (const Json& item : trashed)
                forgettingBelow(st, text(item, "id"));
            if (const auto a = edit(d, "emptyTrash", {}); a && a->ok)
                forgot(a->text, d);
            return;
        }
        case Kind::upload: {
            const QString path =
                writeSource(QStringLiteral("source%1_%2.bin").arg(index_).arg(s.c % 1000), sizeFor(s.a), s.b);
            const QString to = folderOrTop(s.c);
            const auto a = call(d, "upload " + path.toUtf8() + ' ' + arg(to));
            if (a && a->ok)
                confirmUpload(d, QString::fromUtf8(a->text.split(' ').value(0)), path, st, to);
            else if (a)
                log(QStringLiteral("d%1 upload failed: %2").arg(d.number()).arg(QString::fromUtf8(a->text)));
            return;
        }
        case Kind::download:
        case Kind::range: {
            QList<Json> known;
            for (const Json& f : files)
                if (uploads_.count(text(f, "id")))
                    known << f;
            if (known.isEmpty())
                return;
            const QString id = text(pickFrom(known, s.a), "id");
            const Upload& u = uploads_[id];
            QByteArray command = "download " + id.toUtf8();
            QByteArray expected = u.sha;
            if (s.kind == Kind::range) {
                const std::int64_t start = u.size ? std::int64_t(s.b % std::uint32_t(u.size)) : 0;
                const std::int64_t end = start + std::int64_t(s.c % std::uint32_t(2 * kPartSize + 1));
                command = "range " + id.toUtf8() + ' ' + QByteArray::number(start) + ' ' + QByteArray::number(end);
                expected = shortSha(u.bytes.mid(start, end - start));
            }
            const auto a = call(d, command);
            if (a && a->ok && a->text != expected)
                throw Failure{QStringLiteral("device %1 read wrong bytes with \"%2\"").arg(d.number()).arg(QString::fromUtf8(command))};
            return;
        }
        case Kind::sync:
            call(d, "sync");
            return;
        case Kind::encrypt:
            call(d, "encrypt");
            return;
        default:
            return;
        }
    }

    // A source file of `size` seeded bytes, known to the checker from now on.
    QString writeSource(const QString& name, std::int64_t size, std::uint32_t seed) {
        QByteArray bytes(qsizetype(size), Qt::Uninitialized);
        std::mt19937 fill(seed);
        for (char& c : bytes)
            c = char(fill());
        const QString path = dir_.filePath(name);
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
            throw Failure{QStringLiteral("cannot write the source file")};
        out.close();
        sources_[path] = Upload{shortSha(bytes), size, bytes, -1, epoch_};
        startedUploads_[name] = sources_[path];
        return path;
    }

    void confirmUpload(Device& d, const QString& id, const QString& path, const Json& st, const QString& folder) {
        uploads_[id] = sources_[path];
        uploads_[id].device = d.number();
        uploads_[id].blind = blind_.count(d.number()) > 0;
        history_[QStringLiteral("name:") + id].entries.append({d.number(), QFileInfo(path).fileName(), true, epoch_});
        noteAncestors(id, st, folder);
        log(QStringLiteral("d%1 stored %2 (%3 bytes)").arg(d.number()).arg(id).arg(sources_[path].size));
    }

    // A call of a device that makes messages and whose answer never came, as
    // the device's own record tells (see faultrun_device's CallRecord):
    // from its start to its failure, or on for good when a kill ended it.
    // Or one whose answer named `answered`, in a process that has died since,
    // maybe before it wrote that message down.
    struct UnansweredCall {
        QString kind;
        qint64 began = 0;
        std::optional<qint64> ended;
        bool used = false;
        QSet<std::int64_t> answered{};
    };
    QList<UnansweredCall> unansweredCalls() const {
        QList<UnansweredCall> out;
        QSet<QByteArray> running;
        for (const auto& dev : devices_)
            running.insert(QByteArray::number(dev->pid()));
        for (const auto& dev : devices_) {
            QFile log(dev->folder() + QStringLiteral("/calls.log"));
            if (!log.open(QIODevice::ReadOnly))
                continue;
            QMap<QByteArray, QList<qint64>> open; // by process and kind, oldest first
            for (const QByteArray& line : log.readAll().split('\n')) {
                const QList<QByteArray> w = line.split(' ');
                if (w.size() < 4)
                    continue;
                const QByteArray key = w[3] + ' ' + w[1];
                if (w[0] == "begin") {
                    open[key] << w[2].toLongLong();
                } else if (!open[key].isEmpty()) {
                    const qint64 began = open[key].takeFirst();
                    if (w[0] == "lost") {
                        out << UnansweredCall{QString::fromUtf8(w[1]), began, w[2].toLongLong()};
                    } else if (!running.contains(w[3]) && w.size() > 4) {
                        UnansweredCall dead{QString::fromUtf8(w[1]), began, w[2].toLongLong()};
                        for (qsizetype i = 4; i < w.size(); ++i)
                            dead.answered.insert(w[i].toLongLong());
                        out << dead;
                    }
                }
            }
            for (auto it = open.cbegin(); it != open.cend(); ++it)
                for (qint64 began : *it)
                    out << UnansweredCall{QString::fromUtf8(it.key().mid(it.key().indexOf(' ') + 1)), began, std::nullopt};
        }
        return out;
    }

    // The kind of the unanswered call that left the Kelpbox message of
    // `record` (whose caption is `caption`) in the chat, if there was one: a
    // part, an index, a copy of the index, or the copy of an item a scan
    // made (a scan may make many). Each other call left one message at most.
    static std::optional<QString> answerLost(QList<UnansweredCall>& calls, const Json& record, const QString& caption) {
        const bool copied = record.value("madeWith", std::string()) == "copyMessage";
        QString kind;
        if (caption.startsWith(QLatin1String("kx1;")))
            kind = QStringLiteral("part");
        else if (caption.startsWith(QLatin1String("Kelpbox index")))
            kind = copied ? QStringLiteral("copy") : QStringLiteral("index");
        else if (copied)
            kind = QStringLiteral("scan");
        else
            return std::nullopt;
        // The server's clock and the devices' are the machine's; a call held
        // back or served late lands well after its device gave up on it.
        const qint64 made = record.value("madeAt", qint64(0));
        const std::int64_t id = record.value("message_id", std::int64_t(0));
        // A call whose answer named the message first: a call still open
        // whose time fits must not be spent on a message another call made.
        for (const UnansweredCall& c : calls)
            if (c.kind == kind && c.answered.contains(id))
                return kind + QStringLiteral(" (answered to a process that died)");
        for (UnansweredCall& c : calls) {
            if (c.kind != kind || !c.answered.isEmpty())
                continue;
            if (!(c.used && kind != QLatin1String("scan")) && made >= c.began - 2000 &&
                (!c.ended || made <= *c.ended + 15'000)) {
                c.used = true;
                return kind;
            }
        }
        return std::nullopt;
    }

    // No message of the owner's or a member's was deleted, edited, pinned or
    // unpinned by a device, but a file's own message that a delete for good
    // took (an item imported in place).
    void ownersMessagesUntouched(const std::map<std::int64_t, Json>& records) const {
        const std::string kelpbox = toStd(road_->kelpbox());
        QSet<std::int64_t> forgottenMessages;
        for (const QString& id : forgotten_)
            if (const auto it = fileMessages_.find(id); it != fileMessages_.end())
                forgottenMessages += it->second;
        for (const auto& [id, r] : records) {
            const std::string madeBy = r.value("madeBy", std::string());
            if (madeBy == kelpbox)
                continue;
            QString done;
            if (r.value("deletedBy", std::string()) == kelpbox && !forgottenMessages.contains(id))
                done = QStringLiteral("deleted");
            for (const char* key : {"editedBy", "pinnedBy", "unpinnedBy"})
                for (const Json& who : r.value(key, Json::array()))
                    if (who == kelpbox)
                        done = QString::fromLatin1(key).chopped(2);
            if (!done.isEmpty())
                throw Failure{QStringLiteral("a device %1 message %2 of the %3").arg(done).arg(id).arg(QString::fromStdString(madeBy))};
        }
    }

    // Syncs every device until none has anything left to do, with no fault active.
    void settle() {
        for (int round = 0; round < 3; ++round)
            for (Device* dev : all()) {
                Device& d = *dev;
                if (!d.alive())
                    restart(d);
                for (int attempt = 0;; ++attempt) {
                    const auto a = d.call("sync");
                    if (!a)
                        throw Failure{QStringLiteral("device %1 hung on a quiet sync").arg(d.number())};
                    if (a->ok)
                        break;
                    if (attempt == 3)
                        throw Failure{QStringLiteral("device %1 cannot sync with no fault active: %2")
                                          .arg(d.number())
                                          .arg(QString::fromUtf8(a->text))};
                    log(QStringLiteral("quiet sync d%1: %2").arg(d.number()).arg(QString::fromUtf8(a->text)));
                }
            }
    }

    static Json comparable(const Json& st) {
        Json out = Json::object();
        out["folders"] = st["index"]["folders"];
        out["files"] = st["index"]["files"];
        return out;
    }

    // A fresh edit on one device reaches every other one with no explicit sync:
    // the change check (or the pushed update) and the sync it starts carry it.
    void idle() {
        Device& d = *devices_[size_t(epoch_) % devices_.size()];
        const QString name = QStringLiteral("idle%1").arg(epoch_);
        startedFolders_.insert(name);
        const auto a = d.call("create " + name.toUtf8() + " -");
        if (!a || !a->ok)
            throw Failure{QStringLiteral("device %1 cannot create a folder with no fault active: %2")
                              .arg(d.number())
                              .arg(a ? QString::fromUtf8(a->text) : QStringLiteral("no answer"))};
        const QString id = QString::fromUtf8(a->text);
        history_[QStringLiteral("name:") + id].entries.append({d.number(), name, true, epoch_});
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            std::optional<int> behind;
            for (auto& dev : devices_) {
                const Json st = state(*dev);
                bool shows = false;
                for (const Json& f : st["index"]["folders"])
                    shows = shows || text(f, "id") == id;
                if (!shows || st.value("pendingOps", 0) != 0)
                    behind = dev->number();
            }
            if (!behind)
                break;
            if (timer.elapsed() > kIdleDeadlineMs)
                throw Failure{QStringLiteral("idle device %1 does not show folder %2 of device %3 after %4 ms")
                                  .arg(*behind)
                                  .arg(id)
                                  .arg(d.number())
                                  .arg(timer.elapsed())};
            QThread::msleep(200);
        }
        log(QStringLiteral("idle devices showed d%1's folder after %2 ms").arg(d.number()).arg(timer.elapsed()));
    }

    void download(Device& d, const QString& id, const QByteArray& sha) {
        const auto a = d.call("download " + id.toUtf8());
        if (!a || !a->ok || a->text != sha)
            throw Failure{QStringLiteral("file %1 does not download byte-exact on device %2: %3")
                              .arg(id)
                              .arg(d.number())
                              .arg(a ? QString::fromUtf8(a->text) : QStringLiteral("no answer"))};
    }

    // A new device with the passphrase opens the same drive; one that never
    // unlocked cannot read a sealed file, wherever it got the parts.
    void newDevices(const Json& reference, const QMap<QString, Json>& present, bool sealedDrive) {
        Device fresh(*road_, dir_.filePath(QStringLiteral("fresh%1").arg(epoch_)), int(devices_.size()));
        fresh.trace(verbose_);
        fresh.start();
        const auto synced = fresh.call("sync");
        if (!synced || !synced->ok)
            throw Failure{QStringLiteral("a new device cannot open the drive: %1")
                              .arg(synced ? QString::fromUtf8(synced->text) : QStringLiteral("no answer"))};
        if (comparable(state(fresh)) != reference)
            throw Failure{QStringLiteral("a new device with the passphrase lists a different drive")};
        fresh.kill();
        if (!sealedDrive)
            return;
        std::optional<QString> sealed;
        for (const auto& [id, u] : uploads_)
            if (present.contains(id) && present[id].value("enc", false) && u.size > 0)
                sealed = id;
        if (!sealed)
            return;
        Device outsider(*road_, dir_.filePath(QStringLiteral("outsider%1").arg(epoch_)), int(devices_.size()),
                        QStringLiteral("-"));
        outsider.trace(verbose_);
        outsider.start();
        const auto a = outsider.call("download " + sealed->toUtf8());
        if (!a)
            throw Failure{QStringLiteral("a device with no passphrase hung reading sealed file %1").arg(*sealed)};
        if (a->ok)
            throw Failure{QStringLiteral("a device that never unlocked read sealed file %1").arg(*sealed)};
        log(QStringLiteral("a device with no passphrase cannot read %1: %2").arg(*sealed, QString::fromUtf8(a->text)));
    }

    void resumePaused(Device& d) {
        const Json st = state(d);
        for (const Json& p : st["paused"]) {
            const QString id = text(p, "id");
            const auto a = d.call("resume " + id.toUtf8());
            if (!a || !a->ok)
                throw Failure{QStringLiteral("device %1 cannot resume paused upload %2: %3")
                                  .arg(d.number())
                                  .arg(id)
                                  .arg(a ? QString::fromUtf8(a->text) : QStringLiteral("no answer"))};
            const QList<QByteArray> words = a->text.split(' ');
            const QString path = QString::fromUtf8(words.value(2));
            if (!sources_.count(path))
                throw Failure{QStringLiteral("paused upload %1 resumed from an unknown source %2").arg(id, path)};
            confirmUpload(d, QString::fromUtf8(words.value(0)), path, st, {});
        }
    }

    void quiet() {
        indexHistory_.reset();
        // No device called the service inside a wait it had been told of.
        if (const QStringList inWait = road_->callsDuringWaits(); !inWait.isEmpty())
            throw Failure{QStringLiteral("calls went out inside a wait Telegram asked for: %1")
                              .arg(inWait.join(QStringLiteral(", ")))};
        road_->clearFaults();
        settle();
        // Paused uploads resume and finish: none may be lost.
        for (auto& dev : devices_)
            resumePaused(*dev);
        settle();
        idle();

        QList<Json> states;
        for (auto& dev : devices_)
            states << state(*dev);
        const Json reference = comparable(states[0]);
        for (qsizetype i = 1; i < states.size(); ++i)
            if (comparable(states[i]) != reference)
                throw Failure{QStringLiteral("devices 0 and %1 list different drives (revisions %4 and %5):\n%2\n%3")
                                  .arg(i)
                                  .arg(QString::fromUtf8(jsonDump(reference)))
                                  .arg(QString::fromUtf8(jsonDump(comparable(states[i]))))
                                  .arg(QString::fromUtf8(jsonDump(states[0]["revision"]) + ' ' + jsonDump(states[0]["updatedAt"])))
                                  .arg(QString::fromUtf8(jsonDump(states[i]["revision"]) + ' ' + jsonDump(states[i]["updatedAt"])))};
        checkParts(states[0], reference);
        partsLostUnder();
        settlePartsDeletes();
        std::set<std::int64_t> referenced;
        bool sealedNow = sealed_;
        for (qsizetype i = 0; i < states.size(); ++i) {
            const Json& st = states[i];
            if (!st.value("stateFileOk", false))
                throw Failure{QStringLiteral("device %1's state file does not read back").arg(i)};
            if (!st["deletes"].empty())
                throw Failure{QStringLiteral("device %1 still holds deletes after quiet syncs").arg(i)};
            if (st.value("pendingOps", 0) != 0)
                throw Failure{QStringLiteral("device %1 still holds unpublished edits after quiet syncs").arg(i)};
            if (sealed_ && !st.value("fetchedSealed", false))
                throw Failure{QStringLiteral("device %1 read an index that is not sealed after encryption was turned on").arg(i)};
            sealedNow = sealedNow || st.value("fetchedSealed", false);
            for (const char* key : {"refs", "held"})
                for (const Json& id : st[key])
                    referenced.insert(id.get<std::int64_t>());
            if (st.contains("indexMessage"))
                referenced.insert(st["indexMessage"].get<std::int64_t>());
            // The running process may be saving in the background; an earlier one's leftovers go with its next save.
            const Device& dev = *devices_[size_t(i)];
            const QString live = QStringLiteral(".%1-").arg(dev.pid());
            for (const QString& f : QDir(dev.folder() + QStringLiteral("/support/kelpbox")).entryList(QDir::Files))
                if (f.endsWith(QLatin1String(".tmp")) && !f.contains(live))
                    throw Failure{QStringLiteral("device %1 left a half-written %2").arg(i).arg(f)};
        }

        // Every item can be reached from the top level (or from Trash through its folder).
        for (const char* list : {"folders", "files"})
            for (const Json& item : states[0]["index"][list]) {
                const QString why = unreachable(states[0], text(item, list == std::string("files") ? "folder" : "parent"));
                if (!why.isEmpty())
                    throw Failure{QStringLiteral("%1 %2 (\"%3\") cannot be reached: %4")
                                      .arg(QLatin1String(list), text(item, "id"), text(item, "name"), why)};
            }

        // Every confirmed upload is still in the drive unless it was deleted for good.
        QMap<QString, Json> present;
        for (const Json& f : states[0]["index"]["files"])
            present[text(f, "id")] = f;
        QSet<QString> listed;
        for (const Json& f : states[0]["files"])
            listed << text(f, "id");
        Device& reader = *devices_[size_t(epoch_) % devices_.size()];
        for (const auto& [id, u] : uploads_) {
            // Only a delete for good that named it, or saw it in a folder it named, takes a file.
            const bool excused = forgotten_.contains(id);
            if (!present.contains(id) && !excused) {
                if (const auto shape = raceTook(faultrun::Change{id, faultrun::Change::What::present, {}, 0})) {
                    countRace(*shape, QStringLiteral("upload"), id);
                    racedFiles_[id] = true;
                    // Its messages stay: what its device knew of them went with the peer's index.
                    for (std::int64_t m : indexHistory().messagesOf(id) + fileMessages_[id])
                        leftBehind_.insert(m);
                    forgotten_.insert(id);
                    continue;
                }
            }
            if (!present.contains(id)) {
                if (!excused && verbose_) {
                    for (const Json& st : states)
                        std::printf("%s\n", jsonDump(st).constData());
                    if (parts_)
                        std::printf("parts: %s\n", jsonDump(state(*parts_)).constData());
                    std::printf("chat: %s\n", jsonDump(road_->chatDump()).constData());
                }
                if (!excused)
                    throw Failure{QStringLiteral("confirmed upload %1 is gone from the drive (it sat below: %2)")
                                      .arg(id, QStringList(ancestors_[id].begin(), ancestors_[id].end()).join(QLatin1Char(' '))),
                                  QStringLiteral("a confirmed upload gone")};
                forgotten_.insert(id); // gone with its folder for good: it stays gone
                continue;
            }
            if (present[id].value("size", std::int64_t(-1)) != u.size)
                throw Failure{QStringLiteral("file %1 lists %2 bytes, not %3").arg(id).arg(present[id].value("size", std::int64_t(-1))).arg(u.size)};
            // Started once every device knew the drive sealed: stored sealed.
            if (sealedEpoch_ && u.epoch > *sealedEpoch_ && !u.blind && !present[id].value("enc", false))
                throw Failure{QStringLiteral("file %1, uploaded after encryption was turned on, is not sealed").arg(id)};
            if (listed.contains(id) && !finalQuiet_ && !partsForgotten_.contains(id))
                download(reader, id, u.sha);
        }
        for (const auto& [id, f] : present.asKeyValueRange())
            if (const auto gone = deletedImports_.find(origin_.at(id).sha);
                gone != deletedImports_.end() && !gone->second.mayStay({id})) {
                // With the index message gone a new device builds the drive
                // from the chat: the owner's own post of the document is new
                // media there, and no device's record tells it from a new post.
                if (wiped_ && indexDeleted_ && id.startsWith(QLatin1String("tg-")) &&
                    ownerCopies_.contains(id.mid(3).toLongLong())) {
                    log(QStringLiteral("the owner's post of %1 is back as %2: the drive was built again from the chat")
                            .arg(gone->second.name, id));
                    gone->second.rebuilt.insert(id);
                    continue;
                }
                throw Failure{QStringLiteral("import %1, deleted for good, is back as file %2").arg(gone->second.name, id)};
            }
        // At the end every listed file, confirmed or not, on every device.
        if (finalQuiet_)
            for (const QString& id : listed)
                if (!partsForgotten_.contains(id))
                    for (auto& dev : devices_)
                        download(*dev, id, origin_.at(id).sha);

        // Confirmed edits stand unless a later edit replaced them.
        QMap<QString, QString> finalValues;
        for (const char* list : {"files", "folders"})
            for (const Json& f : states[0]["index"][list]) {
                finalValues[QStringLiteral("name:") + text(f, "id")] = text(f, "name");
                finalValues[QStringLiteral("fav:") + text(f, "id")] = f.value("fav", false) ? QStringLiteral("1") : QStringLiteral("0");
            }
        for (const auto& [key, value] : finalValues.asKeyValueRange()) {
            const bool isName = key.startsWith(QLatin1String("name:"));
            // A new item carries the name it was made with, and no favourite
            // mark; one back after a delete for good that did not stand (its
            // index message went), any mark it had.
            QSet<QString> initial{QStringLiteral("0")};
            const auto settled = settled_.find(key);
            if (isName) {
                initial.clear();
                for (const auto& [name, u] : startedUploads_)
                    initial << name;
            }
            if (isName || (settled == settled_.end() && forgotten_.contains(key.section(QLatin1Char(':'), 1))))
                for (const History::Entry& e : history_[key].entries)
                    initial << e.value;
            const std::optional<QString> before =
                settled == settled_.end() ? std::nullopt : std::optional(settled->second);
            const QString problem = history_[key].check(value, epoch_, before, initial);
            if (!problem.isEmpty() && (racedOver(key, value, before, initial) || cameBack(key, value)))
                continue;
            if (!problem.isEmpty()) {
                if (verbose_) {
                    for (const History::Entry& e : history_[key].entries)
                        std::printf("history of %s: device %d \"%s\" %s epoch %d\n", qPrintable(key), e.device,
                                    qPrintable(e.value), e.confirmed ? "confirmed" : "attempted", e.epoch);
                    for (qsizetype i = 0; i < states.size(); ++i)
                        std::printf("device %lld revision %s\n", static_cast<long long>(i),
                                    jsonDump(states[i]["revision"]).constData());
                }
                throw Failure{key + QLatin1Char(' ') + problem,
                              QStringLiteral("%1 of a %2")
                                  .arg(isName ? QStringLiteral("the name") : QStringLiteral("the favourite mark"),
                                       present.contains(key.section(QLatin1Char(':'), 1)) ? QStringLiteral("file")
                                                                                          : QStringLiteral("folder"))};
            }
        }

        // Once deletes are flushed, every message in the chat is the index or a part something references.
        const Json chat = road_->chatDump();
        std::set<std::int64_t> inChat;
        for (const Json& m : chat)
            inChat.insert(m.value("id", std::int64_t(0)));
        auto showStates = [&] {
            if (verbose_)
                for (const Json& st : states)
                    std::printf("%s\n", jsonDump(st).constData());
        };
        for (qsizetype i = 0; i < states.size(); ++i)
            for (const Json& id : states[i]["refs"])
                if (!inChat.count(id.get<std::int64_t>()) && !partsDeletedMessages_.contains(id.get<std::int64_t>())) {
                    showStates();
                    throw Failure{QStringLiteral("device %1 lists a file whose part message %2 is gone from the chat")
                                      .arg(i)
                                      .arg(id.get<std::int64_t>()),
                                  QStringLiteral("a listed part gone")};
                }
        std::map<std::int64_t, Json> records;
        for (const Json& r : road_->records())
            records[r.value("message_id", std::int64_t(0))] = r;
        ownersMessagesUntouched(records);
        QList<UnansweredCall> unanswered = road_->readsHistory() ? QList<UnansweredCall>{} : unansweredCalls();
        for (const Json& m : chat) {
            const std::int64_t id = m.value("id", std::int64_t(0));
            if (!id || referenced.count(id) || leftBehind_.count(id) || foreign_.count(id) ||
                partsIndexMessages_.contains(id) || sentByParts(id))
                continue;
            // The owner's and the members' messages are theirs, whatever refers to them.
            const Json record = records.count(id) ? records.at(id) : Json::object();
            if (record.value("madeBy", std::string()) != toStd(road_->kelpbox()))
                continue;
            if (const auto call = answerLost(unanswered, record, text(m, "caption"))) {
                log(QStringLiteral("message %1 stays: its device's %2 call never got its answer").arg(id).arg(*call));
                leftBehind_.insert(id);
                continue;
            }
            // A part of an upload the peer race took, confirmed or not: its
            // messages stay (see the uploads above).
            if (const QString file = text(m, "caption").section(QLatin1String("id="), 1).section(QLatin1Char(';'), 0, 0);
                text(m, "caption").startsWith(QLatin1String("kx1;")) && !file.isEmpty()) {
                if (const auto shape = raceTook(faultrun::Change{file, faultrun::Change::What::present, {}, 0})) {
                    if (!std::exchange(racedFiles_[file], true))
                        countRace(*shape, QStringLiteral("upload not yet confirmed"), file);
                    for (std::int64_t part : indexHistory().messagesOf(file) + QSet<std::int64_t>{id})
                        leftBehind_.insert(part);
                    continue;
                }
            }
            // The copy of an import the peer race took: what listed it went under.
            if (!text(m, "caption").startsWith(QLatin1String("kx1;"))) {
                bool raced = false;
                for (const QString& file : indexHistory().filesListing(id))
                    if (const auto shape = raceTook(faultrun::Change{file, faultrun::Change::What::present, {}, 0})) {
                        if (!std::exchange(racedFiles_[file], true))
                            countRace(*shape, QStringLiteral("import"), file);
                        raced = true;
                    }
                if (raced) {
                    leftBehind_.insert(id);
                    continue;
                }
            }
            if (refusedDeletes_ || wiped_) {
                log(QStringLiteral("message %1 stays after %2")
                        .arg(id)
                        .arg(refusedDeletes_ ? QStringLiteral("a refused delete")
                                             : QStringLiteral("a device started over with its deletes in hand")));
                leftBehind_.insert(id);
                continue;
            }
            showStates();
            const QString caption = text(m, "caption");
            throw Failure{QStringLiteral("message %1 (%2) is left in the chat with nothing referring to it")
                              .arg(id)
                              .arg(caption.section(QLatin1Char('\n'), 0, 0)),
                          QStringLiteral("a message left: ") +
                              (caption.startsWith(QLatin1String("kx1;"))             ? QStringLiteral("a part")
                               : caption.startsWith(QLatin1String("Kelpbox index")) ? QStringLiteral("an index")
                                                                                     : QStringLiteral("another"))};
        }
        refusedDeletes_ = false;
        wiped_ = false;
        indexDeleted_ = false;

        if (finalQuiet_)
            newDevices(reference, present, sealedNow);
        // What this quiet point settled is what the next one starts from.
        settled_.clear();
        for (const auto& [key, value] : finalValues.asKeyValueRange())
            settled_[key] = value;
        ancestors_.clear();
        for (const Json& f : states[0]["index"]["files"])
            noteAncestors(text(f, "id"), states[0], text(f, "folder"));
        if (sealedNow && !sealed_)
            sealedEpoch_ = epoch_;
        sealed_ = sealedNow;
        blind_.clear();
        ++epoch_;
        log(QStringLiteral("quiet point held: %1 files, %2 confirmed uploads").arg(present.size()).arg(uploads_.size()));
    }

public:
    void finish() { finalQuiet_ = true; }

private:
    QTemporaryDir dir_;
    std::unique_ptr<Road> road_;
    std::vector<std::unique_ptr<Device>> devices_;
    bool verbose_;
    QByteArray steps_;
    qsizetype index_ = 0;
    bool finalQuiet_ = false;
    std::optional<int> killAfterMs_;
    std::map<QString, Upload> sources_;
    std::map<QString, Upload> uploads_;
    std::map<QString, History> history_;
    std::map<QString, QSet<QString>> ancestors_;
    QSet<QString> forgotten_;
    // Uploads by the name of their source, started whether or not they were confirmed.
    std::map<QString, Upload> startedUploads_;
    QSet<QString> startedFolders_;
    // The upload each file listed so far came from, and the folders listed so far.
    std::map<QString, Upload> origin_;
    QSet<QString> seenFolders_;
    std::map<QString, QString> settled_;
    int epoch_ = 0;
    bool sealed_ = false;
    std::optional<int> sealedEpoch_;
    // Devices that held no sealed settings when the owner deleted the index
    // (started over, say): until another device puts a sealed index back,
    // nothing in the chat tells them the drive is sealed, and what they store
    // meanwhile is plain. Until the next quiet point.
    std::set<int> blind_;
    bool lingerBeforeKill_ = false;
    // A script's items by the names it made them as, its commands sent without
    // waiting, and messages someone else pinned.
    std::map<QString, QString> aliases_;
    std::map<int, int> clockShift_; // seconds, by device
    std::unique_ptr<Device> parts_;  // the device that keeps the written keys alone
    Excused excused_;
    std::map<QString, bool> racedFiles_; // uploads the peer race took, counted once
    QString kept_;
    // This quiet point's: the index versions the chat took, and the pinned message.
    std::optional<faultrun::IndexHistory> indexHistory_;
    std::int64_t pinnedNow_ = 0;
    // What it deleted for good in publishes that were lost, and their messages.
    QSet<QString> partsForgotten_;
    QSet<std::int64_t> partsDeletedMessages_;
    QSet<QString> partsForgetting_; // this stretch's, until the next quiet point
    QSet<std::int64_t> partsDeleting_;
    bool partsLost_ = false;
    // When the owner unpinned or deleted the index, and the message pinned then:
    // this stretch's, and every one so far.
    QList<std::pair<qint64, std::int64_t>> ownerTookPin_;
    QList<std::pair<qint64, std::int64_t>> ownerTakes_;
    // The last version of the index history whose publish of that device has been judged.
    std::int64_t partsJudged_ = 0;
    // That device's publishes that landed pinned, by message and revision.
    std::set<std::pair<std::int64_t, std::int64_t>> partsPinned_;
    // From the devices' index.log: when a device other than that one first
    // read each index; each publish's revision and when its device last read
    // before it; and, for one made once nothing was pinned, when it found that.
    struct Published {
        std::int64_t revision = -1;
        qint64 readAt = 0;
    };
    std::map<QString, qint64> firstReadByOthers_;
    std::map<QString, Published> publishedAs_;
    std::map<QString, qint64> foundNothingAt_;
    QSet<std::int64_t> partsIndexMessages_;
    std::map<int, int> awaited_;
    std::set<std::int64_t> foreign_;
    bool refusedDeletes_ = false;
    // Messages left behind by a refused delete, or by a device that started
    // over before its deletes went: at most a leak, never a loss.
    std::set<std::int64_t> leftBehind_;
    bool wiped_ = false;
    // The owner deleted the index message since the last quiet point.
    bool indexDeleted_ = false;
    // The names of the documents that reached the chat from outside, in order.
    QStringList imported_;
    // Of those, the ones sent to the bot whose message the owner deleted.
    QSet<QString> sourceGone_;
    // The owner's own messages in the chat: texts and forwards of texts, and
    // media items (imported in place) with forwards of them. The media items
    // by their size, as a photo's file is named by its date.
    QList<std::int64_t> ownerTexts_;
    QList<std::int64_t> ownerMedia_;
    std::map<std::int64_t, Upload> photos_;
    // The owner's own posts of an imported document.
    QSet<std::int64_t> ownerCopies_;
    // The messages each file listed so far was stored in.
    std::map<QString, QSet<std::int64_t>> fileMessages_;
    // Of those, the ones a delete for good took, by content. The file it
    // named may stay, moved out of the folder by a device that had not seen
    // the delete, as an upload may; no other copy comes back, but the owner's
    // own post of it once a new device built the drive from the chat.
    struct DeletedImport {
        QString name;
        QSet<QString> taken;
        QSet<QString> rebuilt;
        bool mayStay(const QStringList& ids) const {
            return ids.isEmpty() ||
                   (ids.size() == 1 && (taken.contains(ids.first()) || rebuilt.contains(ids.first())));
        }
    };
    std::map<QByteArray, DeletedImport> deletedImports_;
};

// Items waiting for import that two devices scan before either has acknowledged them.
QStringList twoDevicesScanningOneBacklog() {
    QStringList lines{"d0 upload $G", "quiet"};
    for (int i = 1; i <= 30; ++i)
        lines << QStringLiteral("import $M%1").arg(i);
    // D0's acknowledgement waits while d1 scans the same items.
    lines << "d0 acknowledgeLate 3000" << "d0& sync" << "wait 1500" << "d1 sync" << "d0 join" << "quiet"
          << "expect once" << "expect d1 once";
    return lines;
}

// Faults two devices met on one drive, each as a script over real device processes.
const std::map<QString, QStringList> kCases = {
    // The chat's owner posts, forwards their posts within the chat, sends the
    // bot an item they post in the chat as well, and deletes a note, around
    // a copy whose answer a cut connection took, a process that dies
    // mid-scan, and a look for an index nobody pinned: no device deletes,
    // edits, pins or unpins any of it (checked at every quiet point), and
    // the item is one file.
    {QStringLiteral("owner-posts-around-a-cut-copy"),
     {"d0 upload $G", "quiet", "ownerPost 1", "ownerForward 1", "ownerPostMedia 2", "fault close copy 1", "import $M",
      "ownerSameAsImport 3", "d0 sync", "ownerForward 4", "ownerForward 5", "d0 sync", "ownerDelete 6", "quiet",
      "expect present $M", "expect once"}},
    {QStringLiteral("owner-posts-around-a-death-mid-scan"),
     {"d0 upload $G", "quiet", "stop d1", "ownerPost 1", "ownerForward 1", "d0 dieAfterScan", "import $M",
      "ownerSameAsImport 2", "d0@kill sync", "ownerForward 3", "ownerPostMedia 4", "d0 sync", "ownerDelete 5", "quiet",
      "expect present $M", "expect d1 present $M", "expect once"}},
    {QStringLiteral("owner-posts-around-a-look"),
     {"d0 upload $F", "quiet", "ownerPost 1", "ownerForward 1", "ownerPostMedia 2", "ownerForward 3", "unpin",
      "wipe d1", "d1 upload $G", "d1 sync", "ownerDelete 4", "ownerForward 5", "d0 sync", "quiet", "expect present $F",
      "expect present $G", "expect d1 present $F"}},
    // A member's forward of the index in a group is never the drive's index:
    // with the index unpinned, a new device starts a drive of its own, which
    // the device that held the index merges once back; pinned, it is a pin
    // of someone else's, which that device covers with a copy of its index.
    {QStringLiteral("member-forward-of-the-index"),
     {"d0 upload $F", "quiet", "memberForwardsIndex", "d0 upload $G", "d0 sync", "stop d0", "unpin", "wipe d1",
      "d1 sync", "d1 upload $H", "d1 sync", "quiet", "expect present $F", "expect present $G", "expect present $H",
      "expect d1 present $G"}},
    {QStringLiteral("member-forward-of-the-index-pinned"),
     {"d0 upload $F", "quiet", "memberForwardsIndex pin", "wipe d1", "d1! sync", "d0 sync", "quiet",
      "expect present $F", "expect d1 present $F"}},
    // A new drive in a chat of 3,000 older messages (ids past 32 bits on the
    // bot road): its first upload is in the index its first sync publishes.
    {QStringLiteral("new-drive-in-a-chat-of-older-messages"),
     {"fill 3000", "d0= upload $F", "d0= sync", "d1= sync", "expect d1 present $F", "quiet", "expect present $F"}},
    // A publish that landed but whose answer a kill took is not carried out
    // again over what another device did since.
    {QStringLiteral("landed-upload-after-a-delete-for-good"),
     {"d1 create $X", "quiet", "hold publish", "d0@kill upload $F", "d1 sync", "d1 trashFile $F", "d1 forget $F", "d1 sync", "d0 sync",
      "quiet", "expect absent $F"}},
    {QStringLiteral("landed-rename-after-a-later-rename"),
     {"d0 upload $F", "quiet", "hold publish", "d0@kill renameFile $F a.bin", "d1 sync", "d1 renameFile $F b.bin",
      "d1 sync", "d0 sync", "quiet", "expect name $F b.bin"}},
    // An upload an older publish landed over comes back after 66 publishes elsewhere.
    {QStringLiteral("upload-lost-under-many-publishes"),
     {"d0 upload $G", "quiet", "hold indexRead", "d1& renameFile $G g.bin", "wait 500", "d0 upload $F", "d0 sync",
      "d1 join", "wait 5500", "d1 burst 66 $G", "d0 sync", "quiet", "expect present $F"}},
    // Folder edits on two devices leave a tree a user can walk.
    {QStringLiteral("folders-moved-into-each-other"),
     {"d0 create $X", "d0 create $Y", "d0 upload $F $X", "quiet", "d0 moveFolder $X $Y", "d1 moveFolder $Y $X",
      "d0 sync", "d1 sync", "quiet", "expect present $F"}},
    {QStringLiteral("file-moved-into-a-folder-deleted-for-good"),
     {"d0 create $X", "d0 upload $F", "quiet", "d1 trashFolder $X", "d1 forget $X", "d1 sync", "d0 moveFile $F $X",
      "d0 sync", "quiet", "expect top $F"}},
    {QStringLiteral("file-moved-out-of-a-folder-deleted-for-good"),
     {"d0 create $X", "d0 upload $F $X", "quiet", "d0 moveFile $F -", "d0 sync", "d1 trashFolder $X",
      "d1 forget $X", "d1 sync", "quiet", "expect top $F"}},
    // A delete the chat failed stays pending until it is done.
    {QStringLiteral("failed-delete"),
     {"d0 upload $F", "quiet", "d0 trashFile $F", "fault error delete 8", "d0 forget $F", "d0 sync", "quiet",
      "expect absent $F"}},
    // Encryption turned on by a device that had not seen the other turn it on.
    {QStringLiteral("encryption-from-two-devices"),
     {"d0 upload $F", "quiet", "d0 encrypt", "d1 encrypt", "d1 upload $G", "quiet", "expect sealed $G"}},
    // A message pinned over the index hides nothing.
    {QStringLiteral("foreign-pin"),
     {"d0 upload $F", "quiet", "foreignPin", "d0 renameFile $F f2.bin", "d1 sync", "quiet", "expect name $F f2.bin"}},
    // A refused pin fails the run instead of leaving an unpinned index reported as synced.
    {QStringLiteral("refused-pin"),
     {"d0 upload $F", "quiet", "unpin", "fault refuse pin 20", "d0 renameFile $F g.bin", "d0! sync", "quiet",
      "expect name $F g.bin"}},
    // A part whose answer a kill took is found and deleted.
    {QStringLiteral("part-sent-before-a-kill"), {"hold part", "d0@kill upload $F", "d0 sync", "quiet"}},
    // A part a killed process sent lands only after the resumed upload has
    // finished and looked for its strays: it is found all the same.
    {QStringLiteral("part-landing-after-the-resumed-upload"),
     {"fault late part 1", "d0@kill upload $F", "d0 sync", "d0 resume", "d0 sync", "wait 3000", "quiet",
      "expect present $F"}},
    // Sign-out while an upload saves the drive's state leaves no state behind.
    {QStringLiteral("sign-out-while-a-save-runs"), {"d0 upload $G", "quiet", "d0& upload $F", "d0= signOut"}},
    // A refused import scan (a webhook is set) does not keep an upload from the other device.
    {QStringLiteral("import-scan-refused-by-a-webhook"),
     {"d0 upload $G", "quiet", "webhook on", "d0 upload $F", "d0! sync", "d1! sync", "expect d1 present $F",
      "webhook off", "quiet", "expect present $F"}},
    // An import whose publish landed unrecorded is not replayed over its delete for good elsewhere.
    {QStringLiteral("import-replayed-after-a-delete-for-good"),
     {"d0 upload $G", "quiet", "stop d1", "hold publish", "import $M", "d0@kill sync", "d1 sync", "d1 trashFile $M",
      "d1 forget $M", "d1 sync", "d0 sync", "quiet", "expect absent $M"}},
    // Each item reaches the drive once, however many devices scan it.
    {QStringLiteral("two-devices-scanning-one-backlog"), twoDevicesScanningOneBacklog()},
    // The owner deletes an item sent to the bot, for both sides, before a
    // scan, or while a scan copies the item before it: nothing is left of it
    // to import, and the items behind it still come in, on every device.
    {QStringLiteral("owner-deletes-an-item-sent-to-the-bot-before-a-scan"),
     {"d0 upload $G", "quiet", "import $L", "import $M", "import $N", "ownerDeletesSent $M", "d0 sync", "d1 sync",
      "d0 sync", "quiet", "expect present $L", "expect present $N", "expect once", "expect d1 once"}},
    {QStringLiteral("owner-deletes-an-item-sent-to-the-bot-during-a-scan"),
     {"d0 upload $G", "quiet", "stop d1", "import $L", "import $M", "import $N", "fault late copy 1", "d0& sync",
      "wait 1500", "ownerDeletesSent $M", "d0 join", "d0 sync", "quiet", "expect present $L", "expect present $N",
      "expect once", "expect d1 once"}},
    // A wait of 61 s that Telegram asks for, of a copy or of the chat check,
    // is kept by the device it was told to: nothing calls inside it (the
    // server's flood control records any call), and once it has passed the
    // device syncs. The other device is down: it was told of nothing.
    {QStringLiteral("flood-wait-on-a-copy"),
     {"d0 upload $G", "quiet", "stop d1", "import $M", "flood copy 61", "d0! sync", "wait 3000", "d0= sync", "quiet",
      "expect present $M", "expect once"}},
    {QStringLiteral("flood-wait-on-the-chat-check"),
     {"d0 upload $G", "quiet", "stop d1", "flood check 61", "wait 3000", "import $M", "d0= sync", "quiet",
      "expect present $M", "expect once"}},
    // One device deletes an imported item for good while the other holds
    // its own copy of the same item, yet to be published: the copy goes too.
    {QStringLiteral("import-deleted-for-good-while-another-device-copied-it"),
     {"d0 upload $G", "quiet", "import $M", "import $N", "d1 acknowledgeLate 6000", "d1& sync", "wait 1500",
      "d0 sync", "d0 trashFile $M", "d0 forget $M", "d0 sync", "d1 join", "quiet", "expect absent $M",
      "expect once", "expect d1 once"}},
    // "From Telegram", marked a favourite, is deleted for good and made again
    // by the next import: a new folder, with no mark.
    {QStringLiteral("favourite-from-telegram-made-again"),
     {"d0 upload $G", "quiet", "import $P", "d0 sync", "quiet", "d0 fav from-telegram 1", "d0 sync", "quiet",
      "d0 trashFolder from-telegram", "d0 forget from-telegram", "import $M", "d0 sync", "quiet",
      "expect absent $P", "expect present $M"}},
    // The bot's copy of an item sent to it lands, but its answer is lost.
    {QStringLiteral("import-copy-whose-answer-was-lost"),
     {"d0 upload $G", "quiet", "fault close copy 1", "import $M", "d0 sync", "d0 sync", "quiet",
      "expect present $M", "expect once"}},
    // An upload killed with two plain parts stored resumes after encryption
    // was turned on elsewhere: it starts over sealed and its plain parts go.
    {QStringLiteral("encryption-on-during-a-killed-upload"),
     {"d0 upload $G", "quiet", "d0 dieAfterParts 2", "d0@kill upload $F", "d1 encrypt", "d0 sync", "quiet",
      "expect sealed $F", "expect d1 sealed $F"}},
    // A device that starts over and fails its first read of a sealed drive
    // reads the index before its first upload: with no key yet, the upload
    // fails and sends nothing; unlocked, the next one goes out sealed.
    {QStringLiteral("new-device-whose-first-read-failed"),
     {"d0 upload $G", "quiet", "d0 encrypt", "quiet", "wipe d1", "fault refuse indexRead 1", "d1! upload $F",
      "d1 upload $H", "quiet", "expect sealed $H", "expect d1 sealed $H"}},
    // The owner unpinned the index and the new device's look for it fails
    // (on the bot road there is none): its uploads go at once, as a new
    // drive's, and the device that held the old one merges both.
    {QStringLiteral("new-device-whose-look-for-the-unpinned-index-failed"),
     {"d0 upload $G", "quiet", "d0 encrypt", "quiet", "wipe d1", "unpin", "fault error look 1", "d1= upload $F",
      "d1 upload $H", "quiet", "expect present $F", "expect d1 present $G"}},
    // A process that dies once the bot copied an item, before it wrote the
    // copy down, leaves no second copy behind when the next one imports it.
    {QStringLiteral("import-copied-by-a-process-that-died-before-saving-it"),
     {"d0 upload $G", "quiet", "stop d1", "d0 dieAfterScan", "import $M", "d0@kill sync", "d0 sync", "quiet",
      "expect present $M", "expect d1 present $M", "expect once"}},
    // The same, with another device that has scanned before taking the item
    // over: it copies the item too and acknowledges it, so the dead process
    // never copies it again; one copy stays.
    {QStringLiteral("import-copied-by-a-process-that-died-while-another-took-it-over"),
     {"d0 upload $G", "quiet", "d1 offline", "d0 dieAfterScan", "import $M", "d0@kill sync", "d1 online", "d1 sync",
      "d0 sync", "quiet", "expect present $M", "expect d1 present $M", "expect once"}},
    // Another device reads the item before the first one's acknowledgement,
    // copies it and dies before it writes that down: once it starts again,
    // one copy is the item's; the dead one's stays, its answer never saved.
    {QStringLiteral("import-copied-again-by-a-process-that-died-after-its-scan"),
     {"d0 upload $G", "quiet", "import $M", "d0 acknowledgeLate 4000", "d1 dieAfterScan", "d0& sync", "wait 1500",
      "d1@kill sync", "d0 join", "d1 sync", "quiet", "expect present $M", "expect d1 present $M", "expect once",
      "expect d1 once"}},
    // An import outlives a process that dies once the scan's updates are acknowledged.
    {QStringLiteral("import-across-a-death-after-the-acknowledge"),
     {"d0 upload $G", "quiet", "stop d1", "d0 dieAfterAcknowledge", "import $M", "d0@kill sync", "d0 sync", "quiet",
      "expect present $M", "expect d1 present $M"}},

    // A delete for good from a device that has not synced takes only what it
    // saw in the folder: uploads, a restore and an import made meanwhile stay.
    {QStringLiteral("stale-delete-for-good-against-uploads"),
     {"d0 create $X", "d0 upload $F $X", "quiet", "d1 offline", "d0 upload $G $X", "d0 upload $H $X", "d0 sync",
      "d1 forget $X", "d1 online", "d1 sync", "quiet", "expect absent $F", "expect top $G", "expect top $H",
      "expect absent $X"}},
    // ... but a folder restored since it saw it in the trash stays, with
    // what it held and what went in; emptying the trash is the same, and
    // takes what is still there as its device saw it.
    {QStringLiteral("stale-delete-for-good-against-a-restore"),
     {"d0 create $X", "d0 upload $F $X", "d0 trashFolder $X", "quiet", "d1 offline", "d0 restore $X",
      "d0 upload $G $X", "d0 sync", "d1 forget $X", "d1 online", "d1 sync", "quiet", "expect present $X",
      "expect present $F", "expect present $G", "expect d1 present $F", "expect d1 present $G"}},
    {QStringLiteral("stale-empty-trash-against-a-restore"),
     {"d0 create $X", "d0 upload $F $X", "d0 upload $T", "d0 upload $U", "d0 trashFolder $X", "d0 trashFile $T",
      "d0 trashFile $U", "quiet", "d1 offline", "d0 restore $X", "d0 restore $T", "d0 sync", "d1 emptyTrash",
      "d1 online", "d1 sync", "quiet", "expect present $X", "expect present $F", "expect present $T",
      "expect gone $U", "expect d1 present $F", "expect d1 present $T"}},
    // The import's folder, deleted for good, comes back with a fresh index
    // from a device that never saw the delete: it takes a rename again.
    {QStringLiteral("import-folder-back-with-a-fresh-index-takes-a-rename"),
     {"import $P", "quiet", "d0 offline", "d1 forget from-telegram", "d1 sync", "deleteIndex", "d0 online", "d0 sync",
      "d1 sync", "d1 renameFolder from-telegram Inbox", "quiet", "expect name from-telegram Inbox",
      "expect d1 name from-telegram Inbox"}},
    {QStringLiteral("stale-delete-for-good-against-an-import"),
     {"d0 upload $G", "quiet", "stop d1", "import $P", "d0 sync", "quiet", "d1 offline", "import $M", "d0 sync",
      "d1 forget from-telegram", "d1 online", "d1 sync", "quiet", "expect absent $P", "expect top $M"}},
    // An upload whose publish landed, then lost under another device's older
    // one, and its folder deleted for good: no history holds the file any
    // more, and its parts still go.
    {QStringLiteral("overwritten-upload-deleted-for-good-leaves-no-parts"),
     {"d0 create $X", "d0 upload $G", "quiet", "hold indexRead", "d1& renameFile $G g.bin", "wait 500",
      "d0 upload $F $X", "d0 sync", "d0 trashFolder $X", "d0 sync", "d1 join", "wait 5500", "d0 forget $X",
      "d0 sync", "d1 sync", "quiet", "expect absent $F", "expect absent $X", "expect name $G g.bin"}},
    // A folder renamed, then deleted for good, by one device over a fresh
    // index a new device started after the index message went: a third
    // device away meanwhile, with the folder's old name, does not bring it back.
    {QStringLiteral("deleted-folder-a-stale-device-held-stays-deleted"),
     {"d0 create $X", "d0 create $Y $X", "d2 create $W", "quiet", "d2 offline", "d0 renameFolder $Y y2", "d0 sync",
      "d0 offline", "deleteIndex", "wipe d1", "d1 create $Z", "d1 sync", "d0 trashFolder $X", "d0 forget $X",
      "d0 online", "d0 sync", "d2 online", "d2 sync", "quiet", "expect absent $X", "expect absent $Y",
      "expect present $Z"}},
    // A delete for good, or an emptied trash, from a device that has not
    // synced since the device that keeps the written keys alone restored a
    // file, renamed another in the trash and restored a folder: those stay,
    // with what the folder holds; what is still as it saw it goes. That
    // device answers a change before it publishes it: the script waits for
    // its sync.
    {QStringLiteral("stale-delete-for-good-against-a-parts-device-restore-and-rename"),
     {"d0 create $X", "d0 upload $F $X", "d0 upload $T", "d0 upload $R", "d0 trashFolder $X", "d0 trashFile $T",
      "d0 trashFile $R", "quiet", "d1 offline", "dp restore $X", "dp restore $T", "dp renameFile $R r2.bin",
      "dp sync", "d1 forget $X", "d1 forget $T", "d1 forget $R", "d1 online", "d1 sync", "dp sync", "quiet",
      "expect present $X", "expect present $F", "expect present $T", "expect trashed $R r2.bin", "expect d1 present $F",
      "expect d1 present $T", "expect d1 trashed $R r2.bin", "expect dp present $F", "expect dp present $T",
      "expect dp trashed $R r2.bin"}},
    {QStringLiteral("stale-empty-trash-against-a-parts-device-restore-and-rename"),
     {"d0 create $X", "d0 upload $F $X", "d0 upload $T", "d0 upload $R", "d0 upload $U", "d0 trashFolder $X",
      "d0 trashFile $T", "d0 trashFile $R", "d0 trashFile $U", "quiet", "d1 offline", "dp restore $X",
      "dp restore $T", "dp renameFile $R r2.bin", "dp sync", "d1 emptyTrash", "d1 online", "d1 sync", "dp sync",
      "quiet", "expect present $X", "expect present $F", "expect present $T", "expect trashed $R r2.bin",
      "expect gone $U", "expect d1 present $F", "expect d1 present $T", "expect d1 trashed $R r2.bin",
      "expect d1 gone $U", "expect dp present $F", "expect dp present $T", "expect dp trashed $R r2.bin"}},
    // A device that keeps the written keys alone renames a file and deletes
    // another for good, its message with it: a device of this system that
    // syncs after keeps both, and its own rename reaches that device.
    {QStringLiteral("parts-device-rename-and-delete-for-good-hold"),
     {"d0 create $X", "d0 upload $F $X", "d0 upload $C", "d0 upload $G", "quiet", "dp renameFile $F f2.bin",
      "dp forget $C", "dp sync", "d0 renameFile $G g2.bin", "d0 sync", "d1 sync", "dp sync", "quiet", "expect name $F f2.bin",
      "expect gone $C", "expect d1 name $F f2.bin", "expect d1 gone $C", "expect dp name $F f2.bin",
      "expect dp name $G g2.bin"}},
    // The known limit beside a device that keeps the written keys alone: d0's
    // upload lands, and goes under d1's publish, built on a read from before
    // it; that device reads d1's index and publishes one revision above with
    // no lineage, which d0 takes as holding its upload. The checker excuses
    // the loss and counts it.
    {QStringLiteral("peer-race-over-another-devices-publish"),
     {"d0 upload $G", "quiet", "d1 publishLate 4000", "d1& renameFile $G g2.bin", "d1 join", "wait 500",
      "d0 upload $F", "d0 sync", "d0 offline", "d1 sync", "dp fav $G 1", "dp sync", "d0 online", "d0 sync", "quiet",
      "expect excused 1"}},
    // The same under that device's own publish, built on a read from before
    // d0's upload; d1 builds on it, and that device publishes again.
    {QStringLiteral("peer-race-under-the-peers-own-publish"),
     {"d0 upload $G", "quiet", "dp publishLate 4000", "dp& renameFile $G g2.bin", "wait 500", "d0 upload $F",
      "d0 sync", "d0 offline", "dp sync", "d1 sync", "d1 renameFile $G g3.bin", "d1 sync", "dp fav $G 1", "dp sync",
      "d0 online", "d0 sync", "quiet", "expect excused 1"}},
    // The same taking an import: d0's publish of it goes under that
    // device's, built on a read from before it, and its copy is left.
    {QStringLiteral("peer-race-takes-an-import"),
     {"d0 upload $G", "quiet", "dp publishLate 4000", "dp& renameFile $G g2.bin", "wait 500", "import $M", "d0 sync",
      "d0 offline", "dp sync", "d1 sync", "d1 renameFile $G g3.bin", "d1 sync", "dp fav $G 1", "dp sync", "d0 online",
      "d0 sync", "quiet", "expect excused 1"}},
    // That device deletes a file for good, its messages first, and sends a
    // new index, the old one gone; the owner unpins it before anyone reads
    // it, and the drive goes on from what d0 held: the file stays listed
    // without its messages.
    {QStringLiteral("parts-device-index-unpinned-after-its-delete-for-good"),
     {"d0 upload $F", "d0 trashFile $F", "d0 upload $G", "quiet", "d0 offline", "d1 offline", "deleteIndex",
      "dp forget $F", "dp sync", "unpin", "d0 online", "d0 sync", "d1 online", "d1 sync", "quiet",
      "expect present $G", "expect d1 present $G"}},
    // With the index message gone, that device sends a new one with its
    // rename and its pin is refused; d0, which finds nothing pinned, sends
    // a new index from what it held and pins it. The rename went under a
    // publish built on a read from before it: only attempted, and lost.
    {QStringLiteral("parts-device-new-index-unpinned-under-one-built-before-it"),
     {"d0 upload $F", "d0 upload $G", "quiet", "deleteIndex", "fault refuse pin 1", "dp renameFile $F f2.bin",
      "d0 renameFile $G g2.bin", "d0 sync", "d1 sync", "quiet", "expect name $G g2.bin", "expect dp name $G g2.bin"}},
    // With the index message gone, that device renames a file in a new one,
    // built on its read from before d0 trashed it: the rename and the trash
    // both stand, on every device.
    {QStringLiteral("parts-device-new-index-beside-a-later-change"),
     {"d0 upload $F", "quiet", "stop d1", "d0 trashFile $F", "d0 sync", "stop d0", "deleteIndex",
      "dp renameFile $F f2.bin", "dp sync", "d0 sync", "d1 sync", "quiet", "expect trashed $F f2.bin",
      "expect d1 trashed $F f2.bin", "expect dp trashed $F f2.bin"}},
    // The same with a delete for good of a file d0 trashed, which that
    // device read: the file stays gone, its messages with it.
    {QStringLiteral("parts-device-new-index-deletes-for-good-beside-a-later-change"),
     {"d0 upload $F", "d0 upload $G", "d0 trashFile $F", "quiet", "stop d1", "d0 renameFile $G g2.bin", "d0 sync",
      "stop d0", "deleteIndex", "dp forget $F", "dp sync", "d0 sync", "d1 sync", "quiet", "expect gone $F",
      "expect d1 gone $F", "expect dp gone $F", "expect name $G g2.bin", "expect dp name $G g2.bin"}},
    // With the index message gone, that device's new one is sent and its
    // answer lost: it never learns the message, sends again, and the first
    // stays in the chat. Nothing of this system made it, so nothing deletes it.
    {QStringLiteral("parts-device-new-index-whose-send-lost-its-answer"),
     {"d0 upload $F", "quiet", "deleteIndex", "fault lost part 1", "dp renameFile $F f2.bin", "dp sync", "d0 sync",
      "d1 sync", "quiet", "expect name $F f2.bin", "expect dp name $F f2.bin"}},
    // The index goes from the pin, or from the chat, while the device that
    // holds the drive is away past ten minutes, and a new device uploads.
    {QStringLiteral("unpinned-index-and-a-new-device"),
     {"d0 upload $F", "quiet", "d0 clock 660", "d0 sync", "unpin", "wipe d1", "d1 upload $G", "d1 sync", "d0 sync",
      "quiet", "expect present $F", "expect present $G", "expect d1 present $F"}},
    // An import deleted for good whose document the owner posted in the chat
    // as well: the owner's own message stays. With the index message gone, a
    // new device builds the drive from the chat and takes that message in,
    // and nothing the other device holds tells it from a new post of the same
    // document: it stays, once.
    {QStringLiteral("owner-copy-of-an-import-deleted-for-good-after-the-index-went"),
     {"d0 upload $G", "quiet", "ownerSameAsImport 1 $M", "d0 sync", "quiet", "d0 trashFile $M", "d0 forget $M",
      "d0 sync", "quiet", "d0 offline", "deleteIndex", "wipe d1", "d1 sync", "d0 online", "d0 sync", "quiet",
      "expect present $G", "expect once", "expect d1 once"}},
    {QStringLiteral("deleted-index-and-a-new-device"),
     {"d0 upload $F", "quiet", "d0 clock 660", "d0 sync", "deleteIndex", "wipe d1", "d1 upload $G", "d1 sync",
      "d0 sync", "quiet", "expect present $F", "expect present $G", "expect d1 present $F"}},
    // A device moves on right after its upload landed, while the other's
    // publish, built on a read from before it, has yet to land over it.
    {QStringLiteral("upload-landed-before-its-device-moved-on"),
     {"d0 upload $G", "quiet", "hold indexRead", "d1& renameFile $G g.bin", "wait 500", "d0 upload $F", "d1 join",
      "moveOn d0", "wait 5500", "quiet", "expect present $F", "expect d1 present $F", "expect name $G g.bin"}},
    // A device deletes a file for good, its messages with it, and moves on
    // while that device still holds a read from before the delete; the owner
    // unpins the index, and that device, finding nothing pinned, puts out
    // what it holds. Only the device that moved on could have put the delete
    // out again over it: it moves on once that device has read it too.
    {QStringLiteral("parts-device-read-before-its-device-moved-on"),
     {"d0 upload $F", "d0 upload $G", "d0 trashFile $F", "quiet", "d0 forget $F", "d0 sync", "moveOn d0", "unpin",
      "dp sync", "quiet", "expect gone $F", "expect dp gone $F", "expect present $G", "expect dp present $G"}},
    // The owner deletes the index while its only record of an upload is that
    // message (the device that made it started over): the upload goes with
    // it, and what the other device keeps stays.
    {QStringLiteral("deleted-index-as-the-last-record"),
     {"d0 upload $G", "quiet", "d0 upload $F", "d0 sync", "wipe d0", "deleteIndex", "d0 sync", "d1 sync", "quiet",
      "expect present $G", "expect d1 present $G", "expect absent $F"}},
    // The same, with an imported item renamed there: the other device's
    // rename outlives the item being imported again by the new device.
    {QStringLiteral("renamed-import-with-the-index-deleted"),
     {"d0 upload $G", "quiet", "import $P", "d0 sync", "quiet", "d0 renameFile $P p.jpg", "d0 sync", "quiet",
      "wipe d0", "deleteIndex", "d0 sync", "d1 sync", "quiet", "expect name $P p.jpg", "expect d1 name $P p.jpg",
      "expect once"}},
    // An older publish lands after the device's clock stepped past ten minutes.
    {QStringLiteral("stale-publish-after-the-clock-jumped"),
     {"d0 upload $G", "quiet", "hold indexRead", "d1& renameFile $G g.bin", "wait 500", "d0 upload $F", "d0 sync",
      "d0 clock 660", "d0 sync", "d1 join", "d0 sync", "quiet", "expect present $F", "expect name $G g.bin"}},
    // With the index message gone and d0 away, a device empties the trash in
    // a new one while the written-keys device restores a folder there in its
    // own; the first is pinned last and stands. The owner deletes it, and the
    // drive goes on in the other: the folder is back, with the mark it had.
    {QStringLiteral("emptied-folder-back-in-an-older-message-keeps-its-mark"),
     {"d0 create $X", "d0 fav $X 1", "d0 trashFolder $X", "quiet", "d0 offline", "deleteIndex",
      "d1 publishLate 4000", "d1& emptyTrash", "wait 1000", "dp restore $X", "dp sync", "d1 join", "d1 sync",
      "d0 online", "quiet", "expect absent $X", "deleteIndex", "dp create $Y", "dp sync", "d0 sync", "d1 sync",
      "quiet", "expect present $X", "expect d1 present $X"}},
    // A publish that landed settles the refused one before it: the device is not left pending.
    {QStringLiteral("refused-publish-settled-by-the-next"),
     {"d0 upload $F", "quiet", "fault refuse publish 1", "d0 renameFile $F f2.bin", "d0 sync", "d0= sync", "quiet",
      "expect name $F f2.bin"}},
};

std::unique_ptr<Road> makeRoad(const QString& name) {
    if (name == QLatin1String("bot"))
        return std::make_unique<BotRoad>();
    if (name == QLatin1String("group"))
        return std::make_unique<BotRoad>(true);
    if (name == QLatin1String("account"))
        return std::make_unique<AccountRoad>();
    return nullptr;
}

// What one run came to: its failure, what the checker excused, and its
// folder when it failed.
struct Outcome {
    std::optional<Failure> failure;
    Excused excused;
    QString kept;
};

Outcome playOnce(const QString& road, const QList<Step>& steps, int devices, bool verbose, bool parts) {
    Outcome out;
    try {
        Run run(makeRoad(road), devices, verbose, parts);
        out.failure = run.play(steps);
        out.excused = run.excused();
        out.kept = run.kept();
    } catch (const Failure& f) {
        out.failure = f;
    }
    return out;
}

void printKept(const char* which, const QString& folder) {
    if (!folder.isEmpty())
        std::printf("%s kept in %s: failure.txt, steps.log (each step and what it did), a folder for each device (its drive state, calls.log, trace.log, "
                    "index.log), records.json and chat.json from the server, and its %s\n",
                    which, qPrintable(folder),
                    QFile::exists(folder + QStringLiteral("/dc-trace.log")) ? "call trace, dc-trace.log" : "log, server.log");
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == QLatin1String("--case")) {
        // faultrun --case NAME [bot|account] [--verbose]
        const auto script = kCases.find(args.value(2));
        const QString road = args.value(3, QStringLiteral("bot"));
        if (script == kCases.end() || !makeRoad(road)) {
            std::fprintf(stderr, "usage: faultrun --case NAME [bot|account|group]\n");
            return 2;
        }
        const bool verbose = args.contains(QStringLiteral("--verbose"));
        std::setvbuf(stdout, nullptr, _IOLBF, 0);
        std::optional<Failure> failure;
        QString kept;
        Excused excused;
        try {
            // A third device where the script names one.
            const bool third = std::any_of(script->second.begin(), script->second.end(), [](const QString& line) {
                return line.startsWith(QLatin1String("d2"));
            });
            const bool parts = std::any_of(script->second.begin(), script->second.end(), [](const QString& line) {
                return line.contains(QLatin1String("dp"));
            });
            Run run(makeRoad(road), third ? 3 : 2, verbose, parts);
            failure = run.script(script->second);
            kept = run.kept();
            excused = run.excused();
        } catch (const Failure& f) {
            failure = f;
        }
        std::printf("%s on %s: %s\n", qPrintable(script->first), qPrintable(road),
                    failure ? qPrintable(QStringLiteral("FAILED ") + failure->message)
                            : qPrintable(QStringLiteral("every check held; ") + excused.text()));
        printKept("the run's files", kept);
        return failure ? 1 : 0;
    }
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: faultrun SEED STEPS [bot|account] [--keep i,j,...] [--no-shrink] [--verbose] [--parts]\n");
        return 2;
    }
    const std::uint64_t seed = args[1].toULongLong();
    const int count = args[2].toInt();
    const QString road = args.size() > 3 && !args[3].startsWith(QLatin1String("--")) ? args[3] : QStringLiteral("bot");
    if (!makeRoad(road)) {
        std::fprintf(stderr, "no road \"%s\": bot or account\n", qPrintable(road));
        return 2;
    }
    const bool verbose = args.contains(QStringLiteral("--verbose"));
    if (verbose)
        std::setvbuf(stdout, nullptr, _IOLBF, 0); // in step with the devices' lines on stderr
    const int devices = 2 + int(seed % 2);
    const bool parts = args.contains(QStringLiteral("--parts"));
    QList<Step> all = schedule(seed, count, devices, parts);
    QList<int> keep;
    const qsizetype keepAt = args.indexOf(QStringLiteral("--keep"));
    if (keepAt > 0)
        for (const QString& n : args.value(keepAt + 1).split(QLatin1Char(','), Qt::SkipEmptyParts))
            keep << n.toInt();
    else
        for (int i = 0; i < all.size(); ++i)
            keep << i;
    auto stepsOf = [&all](const QList<int>& indexes) {
        QList<Step> out;
        for (int i : indexes)
            if (i >= 0 && i < all.size())
                out << all[i];
        // The checker always runs at the end.
        if (out.isEmpty() || out.last().kind != Kind::quiet)
            out << Step{Kind::quiet, 0, 0, 0, 0};
        return out;
    };

    std::printf("faultrun seed %llu, %d steps, %d devices, road %s\n", static_cast<unsigned long long>(seed), count,
                devices, qPrintable(road));
    std::fflush(stdout);
    const Outcome first = playOnce(road, stepsOf(keep), devices, verbose, parts);
    if (!first.failure) {
        std::printf("faultrun seed %llu: every check held; %s\n", static_cast<unsigned long long>(seed),
                    qPrintable(first.excused.text()));
        return 0;
    }
    const QString wanted = first.failure->signature();
    std::printf("FAILED seed %llu: %s\n", static_cast<unsigned long long>(seed), qPrintable(first.failure->message));
    std::printf("the failed check: %s\n", qPrintable(wanted));
    printKept("the failing run's files", first.kept);
    std::fflush(stdout);
    if (!args.contains(QStringLiteral("--no-shrink"))) {
        // Only the folder of the shortest run that fails the same check stays.
        QString shortest;
        const QList<int> current = faultrun::shrink(
            keep, wanted,
            [&](const QList<int>& tried) -> std::optional<QString> {
                const Outcome o = playOnce(road, stepsOf(tried), devices, false, parts);
                if (!o.failure)
                    return std::nullopt;
                if (o.failure->signature() == wanted) {
                    if (!shortest.isEmpty())
                        QDir(shortest).removeRecursively();
                    shortest = o.kept;
                } else {
                    if (!o.kept.isEmpty())
                        QDir(o.kept).removeRecursively();
                    std::printf("  %lld steps fail another check, not kept: %s\n", static_cast<long long>(tried.size()),
                                qPrintable(o.failure->signature()));
                }
                return o.failure->signature();
            },
            [](const QList<int>& steps) {
                std::printf("  still fails with %lld steps\n", static_cast<long long>(steps.size()));
                std::fflush(stdout);
            });
        QStringList indexes;
        for (int i : current)
            indexes << QString::number(i);
        std::printf("shortest failing step list (%lld steps):\n", static_cast<long long>(current.size()));
        for (int i : current) {
            const Step& s = all[i];
            std::printf("  %d: %s device %d (%u %u %u)\n", i, kindName(s.kind), s.device, s.a, s.b, s.c);
        }
        printKept("the shortest failing run's files", shortest);
        std::printf("replay: scripts/faultrun %llu %d %s%s --keep %s\n", static_cast<unsigned long long>(seed), count,
                    qPrintable(road), parts ? " --parts" : "", qPrintable(indexes.join(QLatin1Char(','))));
    }
    return 1;
}
