// The fault run: two or three devices, each a process of its own with its own
// folder, work on one storage chat through a seeded random schedule of edits,
// transfers and faults (kills, dropped and late connections, 429s, refusals,
// an unreachable network). At every quiet point all devices sync with no
// fault active and the checker compares them with what each device confirmed.
// A failing run prints its seed and the shortest step list that still fails.
// Usage: faultrun SEED STEPS [bot|account] [--keep i,j,...] [--no-shrink]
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

namespace {

constexpr std::int64_t kChat = -1003000000077;
constexpr std::int64_t kPartSize = 32 * 1024;
constexpr int kQuietEvery = 25;
// The longest a late fault holds a call back.
constexpr int kMaxLateMs = 800;
const QString kPassphrase = QStringLiteral("kelp run passphrase");

enum class Kind {
    create, renameFile, renameFolder, moveFile, moveFolder, favourite, trashFile, trashFolder, restore, forget,
    upload, download, range, sync, encrypt,
    kill, killDuring, drop, late, tooMany, refuse, unreachable, quiet
};

const char* kindName(Kind k) {
    static const char* names[] = {"create", "renameFile", "renameFolder", "moveFile", "moveFolder", "favourite",
                                  "trashFile", "trashFolder", "restore", "forget", "upload", "download", "range",
                                  "sync", "encrypt", "kill", "killDuring", "drop", "late", "tooMany", "refuse",
                                  "unreachable", "quiet"};
    return names[int(k)];
}

struct Step {
    Kind kind;
    int device;
    std::uint32_t a, b, c;
};

QList<Step> schedule(std::uint64_t seed, int count, int devices) {
    std::mt19937_64 rng(seed);
    // Edits and transfers outweigh faults; a quiet point closes every stretch.
    const std::vector<std::pair<Kind, int>> weights = {
        {Kind::create, 8},  {Kind::renameFile, 6}, {Kind::renameFolder, 4}, {Kind::moveFile, 6},
        {Kind::moveFolder, 3}, {Kind::favourite, 5}, {Kind::trashFile, 4}, {Kind::trashFolder, 2},
        {Kind::restore, 4}, {Kind::forget, 3}, {Kind::upload, 12}, {Kind::download, 5}, {Kind::range, 4},
        {Kind::sync, 6},    {Kind::kill, 2},       {Kind::killDuring, 4},  {Kind::drop, 3},
        {Kind::late, 3},    {Kind::tooMany, 2},    {Kind::refuse, 2},      {Kind::unreachable, 1}};
    std::vector<int> w;
    for (const auto& [k, n] : weights)
        w.push_back(n);
    std::discrete_distribution<int> pick(w.begin(), w.end());
    QList<Step> steps;
    for (int i = 0; i < count; ++i) {
        Step s{weights[pick(rng)].first, int(rng() % devices), std::uint32_t(rng()), std::uint32_t(rng()),
               std::uint32_t(rng())};
        if (i == count / 3)
            s.kind = Kind::encrypt;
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

struct Failure {
    QString message;
};

// The programs the run starts sit beside it, so that a copy of the three
// keeps running while the build folder is rebuilt.
QString sibling(const QString& program) { return QCoreApplication::applicationDirPath() + QLatin1Char('/') + program; }

// The place the devices store into: the Bot API server process, or the
// loopback data centre of the account road.
class Road {
public:
    virtual ~Road() = default;
    virtual void start() = 0;
    // Arguments a device process takes before its folder.
    virtual QStringList deviceArguments() const = 0;
    virtual QString deviceProgram() const = 0;
    // The chat as the road sees it, for a failure's report.
    virtual Json chatDump() = 0;
    virtual void clearFaults() = 0;
    // A fault of `kind` on the next `times` calls of `method` ("*" for any).
    virtual void fault(const QString& method, const QString& kind, int times, int value) = 0;
    virtual QStringList faultMethods() const = 0;
    // No call gets through for `ms` milliseconds.
    virtual void outage(int ms) = 0;
};

class BotRoad final : public Road {
public:
    ~BotRoad() override {
        server_.kill();
        server_.waitForFinished();
    }
    void start() override {
        server_.start(sibling(QStringLiteral("bot_api_server")), {QStringLiteral("--port"), QStringLiteral("0")});
        if (!server_.waitForReadyRead(10'000))
            throw Failure{QStringLiteral("the Bot API server did not start")};
        const QByteArray line = server_.readLine().trimmed();
        port_ = line.startsWith("listening ") ? line.mid(10).toUShort() : 0;
        if (!port_)
            throw Failure{QStringLiteral("the Bot API server said: ") + QString::fromUtf8(line)};
        control(QStringLiteral("addChannel"), {{"chat_id", kChat}, {"title", "Drive"}});
    }
    QStringList deviceArguments() const override {
        return {QStringLiteral("bot"), endpoint(), QStringLiteral("123456789:AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsawq"),
                QString::number(kChat)};
    }
    QString deviceProgram() const override { return sibling(QStringLiteral("faultrun_device")); }
    Json chatDump() override {
        Json out = Json::array();
        for (const Json& m : control(QStringLiteral("messages"), {{"chat_id", kChat}}))
            out.push_back({{"id", m.value("message_id", std::int64_t(0))}, {"caption", m.value("caption", std::string())}});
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
        } else {
            params["kind"] = toStd(kind);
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

private:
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
    void start() override {
        server_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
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
        else if (kind == QLatin1String("close") && ++mixed_ % 2)
            line += "lost " + QByteArray::number(times); // carried out, the answer lost with the connection
        else
            line += kind.toUtf8() + ' ' + QByteArray::number(times);
        control(line);
        if (kind == QLatin1String("429"))
            control("fault " + method.toUtf8() + " error 1 500 RPC_CALL_FAIL");
    }
    void outage(int ms) override { control("outage " + QByteArray::number(ms)); }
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

private:
    int mixed_ = 0;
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
    Device(Road& road, QString folder, int number) : road_(road), folder_(std::move(folder)), number_(number) {}
    ~Device() { kill(); }

    void start() {
        process_ = std::make_unique<QProcess>();
        process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_->start(road_.deviceProgram(),
                        road_.deviceArguments() + QStringList{folder_, QString::number(kPartSize), kPassphrase});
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

    int send(const QByteArray& command) {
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

    const QString& folder() const { return folder_; }

private:
    void heard(const QByteArray& line) {
        if (trace_)
            std::printf("    d%d %s\n", number_, line.constData());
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
    std::unique_ptr<QProcess> process_;
    int seq_ = 0;
    bool trace_ = false;
};

// The values one attribute of one item took: what was confirmed, by which
// device, and what was only attempted (a device died or failed before answering).
struct History {
    struct Entry {
        int device;
        QString value;
        bool confirmed;
    };
    QList<Entry> entries;

    // `named` holds names every upload started with: one that was cut short may still have finished.
    QString check(const QString& final, const QSet<QString>& named) const {
        QSet<QString> allowed = named;
        for (const Entry& e : entries)
            allowed << e.value;
        if (!allowed.contains(final))
            return QStringLiteral("took a value nobody set: \"%1\"").arg(final);
        // A publish that raced another device's may have replaced a later edit
        // with an earlier one (last writer wins), so any value that was set may stand.
        return {};
    }
};

struct Upload {
    QByteArray sha;
    std::int64_t size = 0;
    QByteArray bytes;
    int device = -1;
};

class Run {
public:
    Run(std::unique_ptr<Road> road, int devices, std::uint64_t seed, bool verbose)
        : road_(std::move(road)), verbose_(verbose), rng_(seed ^ 0x9e3779b97f4a7c15ull) {
        if (!dir_.isValid())
            throw Failure{QStringLiteral("no temporary folder")};
        road_->start();
        for (int i = 0; i < devices; ++i)
            devices_.push_back(std::make_unique<Device>(*road_, dir_.filePath(QStringLiteral("device%1").arg(i)), i));
        for (auto& d : devices_) {
            d->trace(verbose);
            d->start();
        }
    }

    // None when every check held.
    std::optional<QString> play(const QList<Step>& steps) {
        try {
            for (qsizetype i = 0; i < steps.size(); ++i) {
                index_ = i;
                QElapsedTimer took;
                took.start();
                perform(steps[i]);
                if (took.elapsed() > 1000)
                    log(QStringLiteral("%1 took %2 ms").arg(QLatin1String(kindName(steps[i].kind))).arg(took.elapsed()));
            }
            return std::nullopt;
        } catch (const Failure& f) {
            return QStringLiteral("step %1 (%2): %3").arg(index_).arg(QLatin1String(kindName(steps[index_].kind)), f.message);
        }
    }

private:
    Device& device(int n) { return *devices_[size_t(n) % devices_.size()]; }

    void log(const QString& text) {
        if (verbose_)
            std::printf("  [%lld] %s\n", static_cast<long long>(index_), qPrintable(text));
    }

    void restart(Device& d) {
        d.kill();
        d.start();
    }

    Json state(Device& d) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            const auto a = d.call("state");
            if (!a) {
                restart(d);
                continue;
            }
            if (a->ok)
                return jsonParse(a->text);
            log(QStringLiteral("device %1 state: %2").arg(d.number()).arg(QString::fromUtf8(a->text)));
        }
        throw Failure{QStringLiteral("device %1 cannot list its drive").arg(d.number())};
    }

    static QString text(const Json& j, const char* key) { return QString::fromStdString(j.value(key, std::string())); }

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
            history_[key].entries.append({d.number(), value, confirmed});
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
        default:
            return operate(d, s);
        }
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
        killAfterMs_ = delay;
        try {
            operate(d, inner);
        } catch (const Failure& f) {
            // The device was killed under the operation: no answer is expected.
            log(QStringLiteral("killed: %1").arg(f.message));
        }
        killAfterMs_.reset();
        restart(d);
    }

    std::optional<Answer> call(Device& d, const QByteArray& command) {
        if (!killAfterMs_)
            return d.call(command);
        const int seq = d.send(command);
        auto a = d.wait(seq, *killAfterMs_);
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
            const QString parent = folderOrTop(s.b);
            const auto a = call(d, "create " + name.toUtf8() + ' ' + arg(parent));
            if (a && a->ok) {
                history_[QStringLiteral("name:") + QString::fromUtf8(a->text)].entries.append({d.number(), name, true});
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
                history_[QStringLiteral("name:") + id].entries.append({d.number(), name, false});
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
            // Attempted is enough to excuse a loss: a kill may land after the delete was recorded.
            forgotten_.insert(id);
            // The files this device sees below a forgotten folder go with it, wherever other devices put them.
            for (const Json& f : items(st, "files"))
                if (chain(st, text(f, "folder")).contains(id))
                    forgotten_.insert(text(f, "id"));
            edit(d, "forget " + id.toUtf8(), {});
            return;
        }
        case Kind::upload: {
            const std::int64_t size = sizeFor(s.a);
            QByteArray bytes(qsizetype(size), Qt::Uninitialized);
            std::mt19937 fill(s.b);
            for (char& c : bytes)
                c = char(fill());
            const QString path = dir_.filePath(QStringLiteral("source%1_%2.bin").arg(index_).arg(s.c % 1000));
            QFile out(path);
            if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
                throw Failure{QStringLiteral("cannot write the source file")};
            out.close();
            sources_[path] = Upload{shortSha(bytes), size, bytes};
            startedNames_.insert(QFileInfo(path).fileName());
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

    void confirmUpload(Device& d, const QString& id, const QString& path, const Json& st, const QString& folder) {
        uploads_[id] = sources_[path];
        uploads_[id].device = d.number();
        history_[QStringLiteral("name:") + id].entries.append({d.number(), QFileInfo(path).fileName(), true});
        noteAncestors(id, st, folder);
        log(QStringLiteral("d%1 stored %2 (%3 bytes)").arg(d.number()).arg(id).arg(sources_[path].size));
    }

    // Syncs every device until none has anything left to do, with no fault active.
    void settle() {
        for (int round = 0; round < 3; ++round)
            for (auto& dev : devices_) {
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

    void quiet() {
        road_->clearFaults();
        settle();
        // Paused uploads resume and finish: none may be lost.
        for (auto& dev : devices_) {
            Device& d = *dev;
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
        settle();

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
        std::set<std::int64_t> referenced;
        for (qsizetype i = 0; i < states.size(); ++i) {
            const Json& st = states[i];
            if (!st.value("stateFileOk", false))
                throw Failure{QStringLiteral("device %1's state file does not read back").arg(i)};
            if (!st["deletes"].empty())
                throw Failure{QStringLiteral("device %1 still holds deletes after quiet syncs").arg(i)};
            if (st.value("pendingOps", 0) != 0)
                throw Failure{QStringLiteral("device %1 still holds unpublished edits after quiet syncs").arg(i)};
            for (const char* key : {"refs", "held"})
                for (const Json& id : st[key])
                    referenced.insert(id.get<std::int64_t>());
            for (const QString& f : QDir(devices_[size_t(i)]->folder() + QStringLiteral("/support/kelpbox")).entryList(QDir::Files))
                if (f.endsWith(QLatin1String(".tmp")))
                    throw Failure{QStringLiteral("device %1 left a half-written %2").arg(i).arg(f)};
        }
        everReferenced_.insert(referenced.begin(), referenced.end());

        // Every confirmed upload is still in the drive unless it was deleted for good.
        QMap<QString, Json> present;
        for (const Json& f : states[0]["index"]["files"])
            present[text(f, "id")] = f;
        QSet<QString> listed;
        for (const Json& f : states[0]["files"])
            listed << text(f, "id");
        QList<QString> toRead;
        for (const auto& [id, u] : uploads_) {
            bool excused = forgotten_.contains(id);
            for (const QString& f : ancestors_[id])
                excused = excused || forgotten_.contains(f);
            if (!present.contains(id)) {
                if (!excused && verbose_) {
                    for (const Json& st : states)
                        std::printf("%s\n", jsonDump(st).constData());
                    std::printf("chat: %s\n", jsonDump(road_->chatDump()).constData());
                }
                if (!excused)
                    throw Failure{QStringLiteral("confirmed upload %1 is gone from the drive (it sat below: %2)")
                                      .arg(id, QStringList(ancestors_[id].begin(), ancestors_[id].end()).join(QLatin1Char(' ')))};
                continue;
            }
            if (present[id].value("size", std::int64_t(-1)) != u.size)
                throw Failure{QStringLiteral("file %1 lists %2 bytes, not %3").arg(id).arg(present[id].value("size", std::int64_t(-1))).arg(u.size)};
            if (listed.contains(id))
                toRead << id;
        }
        // Byte-exact on every device: all at the end, a few at each quiet point on the way.
        std::shuffle(toRead.begin(), toRead.end(), rng_);
        if (!finalQuiet_ && toRead.size() > 4)
            toRead.resize(4);
        for (const QString& id : toRead)
            for (auto& dev : devices_) {
                const auto a = dev->call("download " + id.toUtf8());
                if (!a || !a->ok || a->text != uploads_[id].sha)
                    throw Failure{QStringLiteral("file %1 does not download byte-exact on device %2: %3")
                                      .arg(id)
                                      .arg(dev->number())
                                      .arg(a ? QString::fromUtf8(a->text) : QStringLiteral("no answer"))};
            }

        // Confirmed edits stand unless another edit replaced them.
        QMap<QString, QString> finalValues;
        for (const Json& f : states[0]["index"]["files"]) {
            finalValues[QStringLiteral("name:") + text(f, "id")] = text(f, "name");
            finalValues[QStringLiteral("fav:") + text(f, "id")] = f.value("fav", false) ? QStringLiteral("1") : QStringLiteral("0");
        }
        for (const Json& f : states[0]["index"]["folders"]) {
            finalValues[QStringLiteral("name:") + text(f, "id")] = text(f, "name");
            finalValues[QStringLiteral("fav:") + text(f, "id")] = f.value("fav", false) ? QStringLiteral("1") : QStringLiteral("0");
        }
        for (const auto& [key, h] : history_) {
            if (!finalValues.contains(key))
                continue;
            History full = h;
            if (key.startsWith(QLatin1String("fav:")))
                full.entries.prepend({h.entries.value(0).device, QStringLiteral("0"), true});
            const QString problem = full.check(finalValues[key], startedNames_);
            if (!problem.isEmpty())
                throw Failure{key + QLatin1Char(' ') + problem};
        }

        // A part once in the index and now in no device's index is deleted from the chat.
        const Json chat = road_->chatDump();
        for (const Json& m : chat) {
            const std::int64_t id = m.value("id", std::int64_t(0));
            const QString caption = text(m, "caption");
            if (!everReferenced_.count(id) || referenced.count(id) || leftByRefusal_.count(id))
                continue;
            if (refusedDeletes_) {
                log(QStringLiteral("message %1 stays after a refused delete").arg(id));
                leftByRefusal_.insert(id);
                continue;
            }
            throw Failure{QStringLiteral("message %1 (%2) is left in the chat after its file was deleted")
                                  .arg(id)
                                  .arg(caption.section(QLatin1Char('\n'), 0, 0))};
        }
        refusedDeletes_ = false;
        log(QStringLiteral("quiet point held: %1 files, %2 confirmed uploads").arg(present.size()).arg(uploads_.size()));
    }

public:
    void finish() { finalQuiet_ = true; }

private:
    QTemporaryDir dir_;
    std::unique_ptr<Road> road_;
    std::vector<std::unique_ptr<Device>> devices_;
    bool verbose_;
    std::mt19937_64 rng_;
    qsizetype index_ = 0;
    bool finalQuiet_ = false;
    std::optional<int> killAfterMs_;
    std::map<QString, Upload> sources_;
    std::map<QString, Upload> uploads_;
    std::map<QString, History> history_;
    std::map<QString, QSet<QString>> ancestors_;
    QSet<QString> forgotten_;
    std::set<std::int64_t> everReferenced_;
    QSet<QString> startedNames_;
    bool refusedDeletes_ = false;
    std::set<std::int64_t> leftByRefusal_;
};

std::unique_ptr<Road> makeRoad(const QString& name) {
    if (name == QLatin1String("bot"))
        return std::make_unique<BotRoad>();
    if (name == QLatin1String("account"))
        return std::make_unique<AccountRoad>();
    return nullptr;
}

std::optional<QString> playOnce(const QString& road, std::uint64_t seed, const QList<Step>& steps, int devices,
                                bool verbose) {
    try {
        Run run(makeRoad(road), devices, seed, verbose);
        return run.play(steps);
    } catch (const Failure& f) {
        return f.message;
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: faultrun SEED STEPS [bot|account] [--keep i,j,...] [--no-shrink] [--verbose]\n");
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
    QList<Step> all = schedule(seed, count, devices);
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
    const auto failure = playOnce(road, seed, stepsOf(keep), devices, verbose);
    if (!failure) {
        std::printf("faultrun seed %llu: every check held\n", static_cast<unsigned long long>(seed));
        return 0;
    }
    std::printf("FAILED seed %llu: %s\n", static_cast<unsigned long long>(seed), qPrintable(*failure));
    std::fflush(stdout);
    if (!args.contains(QStringLiteral("--no-shrink"))) {
        // Drops ever smaller chunks of steps while the run still fails.
        QList<int> current = keep;
        for (qsizetype chunk = current.size() / 2; chunk >= 1; chunk /= 2) {
            for (qsizetype at = 0; at < current.size();) {
                QList<int> tried = current;
                tried.remove(at, std::min(chunk, tried.size() - at));
                if (!tried.isEmpty() && playOnce(road, seed, stepsOf(tried), devices, false)) {
                    current = tried;
                    std::printf("  still fails with %lld steps\n", static_cast<long long>(current.size()));
                    std::fflush(stdout);
                } else {
                    at += chunk;
                }
            }
        }
        QStringList indexes;
        for (int i : current)
            indexes << QString::number(i);
        std::printf("shortest failing step list (%lld steps):\n", static_cast<long long>(current.size()));
        for (int i : current) {
            const Step& s = all[i];
            std::printf("  %d: %s device %d (%u %u %u)\n", i, kindName(s.kind), s.device, s.a, s.b, s.c);
        }
        std::printf("replay: scripts/faultrun %llu %d %s --keep %s\n", static_cast<unsigned long long>(seed), count,
                    qPrintable(road), qPrintable(indexes.join(QLatin1Char(','))));
    }
    return 1;
}
