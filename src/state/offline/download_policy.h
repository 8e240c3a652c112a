#pragma once

// Which stored files download by themselves when opened, by kind of file and
// kind of network, and up to which size; any other file waits for the user.

#include "base/observable.h"

#include "models/drive_records.h"
#include "models/file_type.h"
#include "providers/provider_container.h"

#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>

namespace kelpbox {

class AutoDownloadKind {
public:
    enum Value : int { photos, videos, music, documents };
    static constexpr Value all[] = {photos, videos, music, documents};

    constexpr AutoDownloadKind(Value v = documents) : v_(v) {}
    constexpr operator Value() const { return v_; }

    static AutoDownloadKind of(FileType type);
    // The stored name: "photos", "videos", "music" or "documents".
    QString name() const;
    // The kind with the stored name, or none.
    static std::optional<AutoDownloadKind> fromName(const QString& name);
    // Shown in the settings and at the start of a hold's message.
    QString label() const;
    // The icon font's glyph name.
    QString icon() const;

private:
    Value v_;
};

using AutoDownloadKinds = QSet<int>; // of AutoDownloadKind::Value

constexpr std::int64_t kDefaultAutoDownloadMaxBytes = 10485760; // 10 MiB

struct DownloadPolicy {
    AutoDownloadKinds mobile;
    AutoDownloadKinds wifi;
    std::int64_t maxBytes = kDefaultAutoDownloadMaxBytes;

    // A file of exactly `maxBytes` still downloads by itself.
    bool autoDownloads(AutoDownloadKind kind, std::int64_t size, bool onWifi) const;
    bool operator==(const DownloadPolicy&) const = default;
};

inline const QString kAutoDownloadMobileKey = QStringLiteral("auto_download_mobile");
inline const QString kAutoDownloadWifiKey = QStringLiteral("auto_download_wifi");
inline const QString kAutoDownloadMaxBytesKey = QStringLiteral("auto_download_max_bytes");

class DownloadPolicyController : public Notifier<DownloadPolicy> {
public:
    DownloadPolicy build(Ref ref) override;
    QCoro::Task<> set(AutoDownloadKind kind, bool on, bool forWifi);
    QCoro::Task<> setMaxBytes(std::int64_t bytes);

private:
    QCoro::Task<> load();
};
extern const NotifierProvider<DownloadPolicyController> downloadPolicyProvider;

// Files the user chose to download although they were held; for this run only.
class ApprovedDownloadsNotifier : public Notifier<QSet<QString>> {
public:
    QSet<QString> build(Ref) override { return {}; }
    void approve(const QString& fileId);
};
extern const NotifierProvider<ApprovedDownloadsNotifier> approvedDownloadsProvider;

// Why a file waits for the user instead of downloading by itself.
struct DownloadHold {
    AutoDownloadKind kind;
    bool onWifi = false;
    // Set when the kind downloads by itself here and the file is held for its size only.
    std::optional<std::int64_t> limit;

    QString message() const;
    bool operator==(const DownloadHold& o) const {
        return kind == o.kind && onWifi == o.onWifi && limit == o.limit;
    }
};

// "Up to <n> MB".
QString autoDownloadSizeLabel(std::int64_t bytes);

// The decision for one file: a hold, or none to download freely. Keyed by
// `downloadHoldKey`; dropped when nobody watches it.
extern const FutureProviderFamily<std::optional<DownloadHold>> downloadHoldProvider;
QString downloadHoldKey(const QString& id, const QString& name, std::int64_t size);

} // namespace kelpbox
