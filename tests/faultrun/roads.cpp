/*
 * Runs the remote side of the test as a child process and steers it through one interface with two
 * implementations. The bot road posts JSON to control addresses of a loopback HTTP server, and the
 * account road writes command lines to its server's stdin and reads one line back for each. On
 * both, start must come first, because it reads the port that the device arguments carry and, on
 * the bot road, that the control calls need. Common fault and step names are translated here into
 * each server's own words, so a caller can use the same vocabulary on either road. A server that
 * stays silent is reported by throwing Failure.
 */
#include "roads.h"

#include "failure.h"
#include "schedule.h"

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

namespace kelpbox::faultrun {

namespace {

// The programs the run starts sit beside it, so that a copy of the three
// keeps running while the build folder is rebuilt.
QString sibling(const QString& program) { return QCoreApplication::applicationDirPath() + QLatin1Char('/') + program; }

// The place the devices store into: the Bot API server process, or the
// loopback data centre of the account road.
class BotRoad final : public Road {
public:
    // In a group, which the bot and the owner administer, when `group`.
    explicit BotRoad(bool group = false) : group_(group) {}
    // The process is ended and reaped here, before the members are destroyed, because QProcess
    // complains when it is destroyed while its program still runs.
    ~BotRoad() override {
        server_.kill();
        server_.waitForFinished();
    }
    // Port 0 leaves the choice of port to the server, which names it in its first output line. The
    // chats are set up only after that, since control builds its address from port_.
    void start(const QString& folder) override {
        server_.setStandardErrorFile(folder + QStringLiteral("/server.log"));
        server_.start(sibling(QStringLiteral("bot_api_server")), {QStringLiteral("--port"), QStringLiteral("0")});
        // False means either that ten seconds passed without output or that the program never
        // started or ended early, so one message covers these cases.
        if (!server_.waitForReadyRead(10'000))
            throw Failure{QStringLiteral("the Bot API server did not start")};
        const QByteArray line = server_.readLine().trimmed();
        // The prefix is ten characters long, so "listening 40123" leaves "40123". toUShort gives 0
        // for text that is no number and for one above 65535, so the single test for zero below
        // catches a wrong line and a bad port alike.
        port_ = line.startsWith("listening ") ? line.mid(10).toUShort() : 0;
        if (!port_)
            throw Failure{QStringLiteral("the Bot API server said: ") + QString::fromUtf8(line)};
        if (group_) {
            control(QStringLiteral("addGroup"), {{"chat_id", kChat}, {"title", "Family"}});
            // The second administrator is the bot itself: its id is the number before the colon in
            // the token that deviceArguments hands out, and the two must stay equal.
            control(QStringLiteral("setAdministrators"),
                    {{"chat_id", kChat}, {"user_ids", Json::array({kOwner, std::int64_t(123456789)})}});
        } else {
            control(QStringLiteral("addChannel"), {{"chat_id", kChat}, {"title", "Drive"}});
        }
        control(QStringLiteral("addPrivateChat"), {{"chat_id", kOwner}, {"first_name", "Owner"}});
        // In the channel the list names the owner alone, whereas the group's list above names the
        // bot as well.
        if (!group_)
            control(QStringLiteral("setAdministrators"), {{"chat_id", kChat}, {"user_ids", Json::array({kOwner})}});
    }
    // Usable only after start, because the endpoint holds the port learned there; before that it
    // would end in port 0.
    QStringList deviceArguments() const override {
        return {QStringLiteral("bot"), endpoint(), QStringLiteral("123456789:AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsawq"),
                QString::number(kChat)};
    }
    QString deviceProgram() const override { return sibling(QStringLiteral("faultrun_device")); }
    // Gives one object per message, in the server's order, and then a last object that has only
    // "pinned". A reader that walks the array must expect that last entry to have no id.
    Json chatDump() override {
        Json out = Json::array();
        for (const Json& m : control(QStringLiteral("messages"), {{"chat_id", kChat}})) {
            // A message without a caption is told by its text or its document, and as a copy by where it came from.
            std::string shown = m.value("caption", m.value("text", std::string()));
            // The test is for emptiness, not for a missing key, so a caption that is present but
            // empty also falls through to the file name. A forwarded document a.bin without a
            // caption, whose origin is message 12, is shown as "document a.bin [forwarded from
            // 12]".
            if (shown.empty() && m.contains("document"))
                shown = "document " + m["document"].value("file_name", std::string());
            if (m.contains("forward_origin"))
                shown += " [forwarded from " + std::to_string(m["forward_origin"].value("message_id", std::int64_t(0))) + "]";
            out.push_back({{"id", m.value("message_id", std::int64_t(0))}, {"caption", shown}});
        }
        // With nothing pinned the entry is still written, holding whatever the server answered, so
        // dumps keep the same shape.
        out.push_back({{"pinned", control(QStringLiteral("pinned"), {{"chat_id", kChat}})}});
        return out;
    }
    void clearFaults() override { control(QStringLiteral("clearFaults"), Json::object()); }
    // Turns a common fault name into the parameters of the server's "fail" call. The value is a
    // delay in milliseconds and matters only to "held" and to the last branch; the branches that
    // set a status, and "cut", ignore it.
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
        } else if (kind == QLatin1String("uncopiable")) {
            // A refusal of the item itself, as the service gives it for a message it cannot copy.
            params["status"] = 400;
            params["description"] = "Bad Request: message can't be copied";
        } else if (kind == QLatin1String("cut")) {
            params["kind"] = "close"; // never carried out
        } else if (kind == QLatin1String("held")) {
            // On this server "held" and "late" end up as the same request, both with kind "late"
            // and the same delay. The account road keeps them apart.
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
    // Calls a fault may be aimed at by name. copyMessage and acknowledge are not among them and
    // are reached through methodsFor alone.
    QStringList faultMethods() const override {
        return {QStringLiteral("*"), QStringLiteral("sendDocument"), QStringLiteral("editMessageMedia"),
                QStringLiteral("getFile"), QStringLiteral("file"), QStringLiteral("pinChatMessage"),
                QStringLiteral("getChat"), QStringLiteral("deleteMessages")};
    }
    // Maps a step of the devices' work to the calls that carry it out; publishing takes two, the
    // edit and the pin. An unknown step gives an empty list, as "look" does here, so a caller must
    // be ready for a road that has no such step.
    QStringList methodsFor(const QString& what) const override {
        static const QMap<QString, QStringList> methods = {
            {QStringLiteral("publish"), {QStringLiteral("editMessageMedia"), QStringLiteral("pinChatMessage")}},
            {QStringLiteral("part"), {QStringLiteral("sendDocument")}},
            {QStringLiteral("indexRead"), {QStringLiteral("file")}},
            {QStringLiteral("delete"), {QStringLiteral("deleteMessages")}},
            {QStringLiteral("pin"), {QStringLiteral("pinChatMessage")}},
            {QStringLiteral("copy"), {QStringLiteral("copyMessage")}},
            {QStringLiteral("check"), {QStringLiteral("getChat")}},
            {QStringLiteral("acknowledge"), {QStringLiteral("acknowledge")}}};
        return methods.value(what);
    }
    // An answer that is not an integer becomes nullopt, so a caller can tell that no message id
    // came back.
    std::optional<std::int64_t> unpin() override {
        const Json pinned = control(QStringLiteral("unpinAll"), {{"chat_id", kChat}});
        return pinned.is_number_integer() ? std::optional(pinned.get<std::int64_t>()) : std::nullopt;
    }
    // Whatever is pinned counts as the index, so after pinForeign this removes the welcome post.
    // The id is read before the deletion because the answer to the deletion is not used.
    std::optional<std::int64_t> deleteIndex() override {
        const Json pinned = control(QStringLiteral("pinned"), {{"chat_id", kChat}});
        if (!pinned.is_number_integer())
            return std::nullopt;
        control(QStringLiteral("deleteMessage"), {{"chat_id", kChat}, {"message_id", pinned}});
        return pinned.get<std::int64_t>();
    }
    // "Welcome", posted and pinned by the channel's owner.
    std::optional<std::int64_t> pinForeign() override {
        const std::int64_t id = ownerPost({{"text", "Welcome"}});
        control(QStringLiteral("pinMessage"), {{"chat_id", kChat}, {"message_id", id}});
        return id;
    }
    // First registers the bytes as a file, in base64 since JSON strings cannot hold raw bytes,
    // then sends the resulting document to the bot in the owner's private chat. The document is
    // kept for ownerPostSameAsImport and the message id for ownerDeletesSent and answersToSent.
    // Sending the same name again replaces the id, so those two know only the latest message of
    // that name.
    void importMedia(const QString& fileName, const QByteArray& bytes) override {
        lastImport_ = control(QStringLiteral("addFile"),
                              {{"base64", bytes.toBase64().toStdString()}, {"file_name", toStd(fileName)}});
        // The right side of an assignment is evaluated first, so if control throws, no entry with
        // a zero id is left behind for this name.
        sent_[fileName] = control(QStringLiteral("userMessage"),
                                  {{"chat_id", kOwner}, {"from_id", kOwner}, {"content", {{"document", lastImport_}}}})
                              .get<std::int64_t>();
    }
    // False means that nothing was sent under this name. The entry stays in sent_ after the
    // deletion, so answersToSent can still match answers to the deleted message, and a second call
    // returns true again.
    bool ownerDeletesSent(const QString& fileName) override {
        const auto sent = sent_.find(fileName);
        if (sent == sent_.end())
            return false;
        control(QStringLiteral("deleteMessage"), {{"chat_id", kOwner}, {"message_id", sent->second}});
        return true;
    }
    bool botAccess(const QString& access) override {
        control(QStringLiteral("botAccess"), {{"chat_id", kChat}, {"access", toStd(access)}});
        return true;
    }
    // Pairs each text that replies to a sent file with that file's name. With a.bin sent as
    // message 7, a message that replies to 7 with the text "Stored" gives the pair a.bin and
    // "Stored". Several replies to one file give several pairs, in the server's order.
    QList<std::pair<QString, QString>> answersToSent() override {
        // The map is turned round, from message id to name, because the replies refer to ids.
        std::map<std::int64_t, QString> names;
        for (const auto& [name, id] : sent_)
            names[id] = name;
        QList<std::pair<QString, QString>> answers;
        for (const Json& m : control(QStringLiteral("messages"), {{"chat_id", kOwner}})) {
            const Json replyTo = m.value("kelp_reply_to", Json());
            // The order of the tests matters: the reply id may be read as a number only once it is
            // known to be an integer.
            if (!m.contains("text") || !replyTo.is_number_integer() || !names.count(replyTo.get<std::int64_t>()))
                continue;
            answers.append({names[replyTo.get<std::int64_t>()], QString::fromStdString(m["text"].get<std::string>())});
        }
        return answers;
    }
    bool flood(const QString& method, int seconds) override {
        control(QStringLiteral("flood"), {{"method", toStd(method)}, {"retry_after", seconds}});
        return true;
    }
    // Formats each call the server reports as the method and its offset, for example "sendDocument
    // 350 ms in". An empty list means that it reported none.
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
        // A photo is a list of sizes in the Bot API, so the file is wrapped as a single size. The
        // width and height are fixed and say nothing about the bytes given.
        const Json size = {{"file_id", file["file_id"]}, {"file_unique_id", file["file_unique_id"]},
                           {"file_size", file["file_size"]}, {"width", 800}, {"height", 600}};
        return ownerPost({{"photo", Json::array({size})}});
    }
    std::int64_t ownerForward(std::int64_t messageId) override {
        Json params{{"chat_id", kChat}, {"message_id", messageId}};
        // A sender is named only in the group, for the same reason as in ownerPost: a channel post
        // has the channel itself as its author.
        if (group_)
            params["from_id"] = kOwner;
        return control(QStringLiteral("forwardMessage"), params).get<std::int64_t>();
    }
    void ownerDelete(std::int64_t messageId) override {
        control(QStringLiteral("deleteMessage"), {{"chat_id", kChat}, {"message_id", messageId}});
    }
    // Reuses the document object that importMedia received instead of registering the bytes again,
    // so the post refers to the very same file. Returns 0 when nothing has been imported yet.
    std::int64_t ownerPostSameAsImport() override {
        return lastImport_.is_null() ? 0 : ownerPost({{"document", lastImport_}, {"caption", "my own copy"}});
    }
    // Gives nullopt outside a group, where no ordinary member can post, and when no message is
    // pinned. Otherwise it returns the id of the forward, not that of the pinned message.
    std::optional<std::int64_t> memberForwardsIndex(bool pin) override {
        const Json pinned = control(QStringLiteral("pinned"), {{"chat_id", kChat}});
        if (!group_ || !pinned.is_number_integer())
            return std::nullopt;
        const std::int64_t forward =
            control(QStringLiteral("forwardMessage"),
                    {{"chat_id", kChat}, {"message_id", pinned}, {"from_id", kMember}, {"by", "member"}})
                .get<std::int64_t>();
        // The forward has to be made first, because its new id is what gets pinned.
        if (pin)
            control(QStringLiteral("pinMessage"), {{"chat_id", kChat}, {"message_id", forward}, {"by", "member"}});
        return forward;
    }
    void fill(int count) override {
        // The ids start at 8589934592, beyond 32 bits, so code that cuts an id short shows up. The
        // cast comes before the shift because shifting a 32-bit int by 33 places is undefined.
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
    // Makes the asynchronous post look like a plain call by running a local event loop until the
    // reply finishes or ten seconds pass. Other events of this thread are handled meanwhile, so
    // their handlers may run in the middle of a call.
    Json control(const QString& name, const Json& params) {
        QNetworkRequest request(QUrl(endpoint() + QStringLiteral("/control/") + name));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        std::unique_ptr<QNetworkReply> reply(nam_.post(request, jsonDump(params)));
        QEventLoop loop;
        // Connecting after the post is early enough, since the signal is delivered from the event
        // loop, which has not run yet.
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // The loop is also the timer's context object, so a timer that outlives a quick call is
        // dropped with the loop and does not touch a dead object.
        QTimer::singleShot(10'000, &loop, &QEventLoop::quit);
        loop.exec();
        // The loop ends the same way in both cases, so only the state of the reply tells an answer
        // from a timeout. The unique_ptr frees the reply when this throws too.
        if (!reply->isFinished())
            throw Failure{QStringLiteral("the Bot API server did not answer ") + name};
        // Only "result" is handed on, and the HTTP status is not looked at. Callers that need a
        // number ask for it with get, which throws if the value has another type.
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
        // The environment and the error file must be set before start, because QProcess applies
        // them when it launches the program.
        server_.setProcessEnvironment(env);
        server_.setStandardErrorFile(folder + QStringLiteral("/dc-trace.log"));
        server_.start(sibling(QStringLiteral("fake_dc_server")), {});
        // The greeting is read with answer and not with control, since it begins with "listening"
        // and control accepts only lines that begin with "ok".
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
    // Has the same shape as the bot road's dump, except that two entries without an id close the
    // array: "pinned" and then "deleted". The parsed chat is const, so the three keys read from it
    // must be present; a lookup would not create them.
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
    // Builds one line from the method, the server's word for the fault, the count and any extra
    // fields. A refusal of upload.getFile for two calls becomes "fault upload.getFile refuse 2
    // LOCATION_INVALID". Kinds without a branch go through under their own name and lose the
    // value, so the server has to know those names.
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
        // A 429 sends two commands: the flood above, with the requested count, and then a single
        // error 500 on the same method.
        if (kind == QLatin1String("429"))
            control("fault " + method.toUtf8() + " error 1 500 RPC_CALL_FAIL");
    }
    void outage(int ms) override { control("outage " + QByteArray::number(ms)); }
    std::optional<std::int64_t> unpin() override { return taken(control("unpin")); }
    std::optional<std::int64_t> deleteIndex() override { return taken(control("deletePinned")); }
    // Reads the id from the rest of an "ok" line: "ok 42" arrives as "42" and gives 42, while a
    // bare "ok" arrives empty, fails to convert and gives nullopt.
    static std::optional<std::int64_t> taken(const QByteArray& answer) {
        bool ok = false;
        const std::int64_t id = answer.trimmed().toLongLong(&ok);
        return ok ? std::optional(id) : std::nullopt;
    }
    // The fields of a command are set apart by spaces and the command ends at a newline; base64
    // contains neither, so any bytes can be sent. The file name goes in unchanged, so it must
    // contain neither itself.
    void importMedia(const QString& fileName, const QByteArray& bytes) override {
        lastImport_ = control("forward " + fileName.toUtf8() + ' ' + bytes.toBase64()).toLongLong();
    }
    std::int64_t ownerPostText(const QString& text) override {
        // Spaces become underscores to keep the text a single field, so "my own post" is sent as
        // "my_own_post", and whoever looks for the text later has to expect that form.
        return control("post " + text.toUtf8().replace(' ', '_')).toLongLong();
    }
    std::int64_t ownerPostMedia(const QString& name, const QByteArray& bytes) override {
        return control("postFile " + name.toUtf8() + ' ' + bytes.toBase64()).toLongLong();
    }
    std::int64_t ownerForward(std::int64_t messageId) override {
        return control("forwardWithin " + QByteArray::number(messageId)).toLongLong();
    }
    void ownerDelete(std::int64_t messageId) override { control("delete " + QByteArray::number(messageId)); }
    // Forwards the imported message within the chat, where the bot road makes a fresh post with a
    // caption. The starting value 0 stands for no import and is also the result in that case.
    std::int64_t ownerPostSameAsImport() override { return lastImport_ ? ownerForward(lastImport_) : 0; }
    void fill(int count) override { control("fill " + QByteArray::number(count)); }
    Json records() override { return jsonParse(control("records")); }
    QString kelpbox() const override { return QStringLiteral("kelpbox"); }
    // Agrees with the tables below, which list messages.getHistory and give the "look" step a
    // method; the bot road has neither.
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
    // The steps "copy", "check" and "acknowledge", which the bot road knows, give an empty list
    // here.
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
    // Shared by "late" and "close", so each shifts the other's turn: after late, close, late the
    // counter has read 1, 2, 3, and the server is sent "late", "close", "late". A second "late"
    // right after the first would have gone out as "held".
    int mixed_ = 0;
    std::int64_t lastImport_ = 0; // the message of the document last forwarded in
    // A 400 the service does answer that call with.
    static QByteArray refusal(const QString& method) {
        // Each method in faultMethods has its own entry except "*", which gets the fallback below.
        // A method added there without an entry here is refused with that fallback as well.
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
    // Commands and answers go strictly in turn, one line each, so the command must not contain a
    // newline: a second answer would be left unread and taken for the reply to the next command.
    // The written bytes go out while answer waits.
    QByteArray control(const QByteArray& line) {
        server_.write(line + '\n');
        const QByteArray reply = answer(QString::fromUtf8(line));
        if (!reply.startsWith("ok"))
            throw Failure{QStringLiteral("the data centre refused \"%1\": %2")
                              .arg(QString::fromUtf8(line), QString::fromUtf8(reply))};
        // Cuts off "ok" and the space after it. For a bare "ok" the position lies past the end and
        // the result is empty.
        return reply.mid(3);
    }
    // Blocks until a whole line is there, since a single wait may bring only part of one. Waiting
    // in steps of 100 ms lets it notice a server that has exited without sitting out the ten
    // seconds. A complete line is looked for first, so one written just before the exit is still
    // returned.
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

} // namespace

// The road comes back unstarted, and the caller must call start before using it. An unknown name
// gives a null pointer, not a Failure, so the result has to be checked.
std::unique_ptr<Road> makeRoad(const QString& name) {
    if (name == QLatin1String("bot"))
        return std::make_unique<BotRoad>();
    if (name == QLatin1String("group"))
        return std::make_unique<BotRoad>(true);
    if (name == QLatin1String("account"))
        return std::make_unique<AccountRoad>();
    return nullptr;
}

} // namespace kelpbox::faultrun
