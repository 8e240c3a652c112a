// The demo drive's sample folders and files.
#include "data/demo/mock_file_repository.h"

namespace kelpbox {

namespace {

// Holds plain pointers to literals so that the table can be built at compile time. The id is used
// unchanged as the folder's id in the drive, and both the parent fields and the files' folder
// fields refer to it.
struct SampleFolder {
    const char* id;
    const char* name;
    const char* parent; // nullptr: the top level
    // The age of the folder, days and hours added together, counted back from the moment the drive
    // is created. The sample therefore looks equally fresh whenever it is opened.
    int days;
    int hours;
};

// Carries no id, since loadSample() numbers the rows. There is no top-level case either: the
// folder pointer is converted without a null test, so each row must name a folder.
struct SampleFile {
    const char* name;
    // Must equal an id in kFolders. Nothing checks this, and a misspelt one would leave the file
    // pointing at a folder that does not exist.
    const char* folder;
    std::int64_t size;
    int days;
    int hours;
};

// Ids must be unique, while names may repeat: "Talvo" is both a top-level folder and one inside
// Projects, told apart by talvo and projects_talvo. Each parent is listed before its children.
constexpr SampleFolder kFolders[] = {
    {"projects", "Projects", nullptr, 1, 0},
    {"documents", "Documents", nullptr, 2, 0},
    {"photos", "Photos", nullptr, 0, 4},
    {"videos", "Videos", nullptr, 5, 0},
    {"music", "Music", nullptr, 9, 0},
    {"archives", "Archives", nullptr, 20, 0},
    {"work", "Work", nullptr, 0, 2},
    {"personal", "Personal", nullptr, 6, 0},
    {"talvo", "Talvo", nullptr, 3, 0},
    {"fennaway", "Fennaway", nullptr, 14, 0},
    {"projects_talvo", "Talvo", "projects", 1, 0},
    {"projects_mobile", "Mobile", "projects", 4, 0},
    {"projects_websites", "Websites", "projects", 7, 0},
    {"projects_talvo_frontend", "Frontend", "projects_talvo", 0, 1},
    {"projects_talvo_backend", "Backend", "projects_talvo", 1, 0},
    {"projects_talvo_assets", "Assets", "projects_talvo", 2, 0},
    {"documents_work", "Work", "documents", 2, 0},
    {"documents_personal", "Personal", "documents", 8, 0},
    {"documents_finance", "Finance", "documents", 3, 0},
    {"photos_travel", "Travel", "photos", 12, 0},
    {"photos_screenshots", "Screenshots", "photos", 0, 6},
    {"photos_designs", "Designs", "photos", 5, 0},
};

// Row order decides the ids: the first row becomes f1, the second f2. A row inserted in the middle
// shifts the id of every row after it, so new files are best added at the end.
constexpr SampleFile kFiles[] = {
    {"portfolio-2026.pdf", "documents_work", 4'400'000, 2, 0},
    {"talvo-brand-assets.zip", "projects_talvo_assets", 18'900'000, 2, 0},
    {"fennaway-city-proposal.pdf", "fennaway", 2'100'000, 14, 0},
    {"project-demo.mp4", "projects", 84'500'000, 1, 0},
    {"profile-photo.jpg", "photos", 3'200'000, 0, 4},
    {"invoice-august.pdf", "documents_finance", 610'000, 3, 0},
    {"resume-vesk-2026.pdf", "documents_personal", 480'000, 8, 0},
    {"frontend-source.zip", "projects_talvo_frontend", 12'300'000, 0, 1},
    {"meeting-recording.mp3", "work", 22'000'000, 0, 2},
    {"architecture.png", "projects_talvo_backend", 1'800'000, 1, 0},
    {"database-schema.pdf", "projects_talvo_backend", 940'000, 1, 0},
    {"landing-page.png", "projects_websites", 2'600'000, 7, 0},
    {"mobile-design.fig", "projects_mobile", 15'400'000, 4, 0},
    {"requirements.docx", "documents_work", 320'000, 2, 0},
    {"financial-report.xlsx", "documents_finance", 780'000, 3, 0},
    {"summer-trip.jpg", "photos_travel", 4'100'000, 12, 0},
    {"beach-sunset.jpg", "photos_travel", 3'900'000, 12, 0},
    {"screenshot-2026-01-10.png", "photos_screenshots", 890'000, 0, 6},
    {"screenshot-settings.png", "photos_screenshots", 760'000, 0, 7},
    {"logo-concepts.png", "photos_designs", 2'300'000, 5, 0},
    {"poster-draft.jpg", "photos_designs", 3'500'000, 5, 0},
    {"album-cover.mp3", "music", 8'200'000, 9, 0},
    {"podcast-episode-12.mp3", "music", 41'000'000, 9, 0},
    {"focus-playlist.mp3", "music", 36'500'000, 10, 0},
    {"old-backup.zip", "archives", 210'000'000, 20, 0},
    {"tax-documents-2023.zip", "archives", 5'400'000, 20, 0},
    {"vacation-photos.zip", "archives", 95'000'000, 21, 0},
    {"personal-notes.txt", "personal", 12'000, 6, 0},
    {"reading-list.txt", "personal", 8'000, 6, 0},
    {"passport-scan.pdf", "personal", 1'100'000, 6, 0},
    {"talvo-pitch-deck.pdf", "talvo", 6'700'000, 3, 0},
    {"talvo-logo.png", "talvo", 540'000, 3, 0},
    {"onboarding-flow.png", "projects_talvo_frontend", 1'900'000, 0, 1},
    {"api-routes.json", "projects_talvo_backend", 24'000, 1, 0},
    {"app-config.json", "projects_talvo_backend", 6'000, 1, 0},
    {"main.dart", "projects_talvo_frontend", 18'000, 0, 1},
    {"server.py", "projects_talvo_backend", 22'000, 1, 0},
    {"team-photo.jpg", "work", 3'800'000, 0, 2},
    {"quarterly-report.pdf", "work", 1'400'000, 0, 3},
    {"product-demo.mp4", "videos", 112'000'000, 5, 0},
    {"tutorial-recording.mp4", "videos", 76'000'000, 5, 0},
    {"conference-talk.mp4", "videos", 205'000'000, 6, 0},
};

} // namespace

void MockFileRepository::loadSample() {
    // One reading of the clock: entries of one age keep one time, and so the
    // sample's order among them, from one start to the next.
    const DateTime now = clock_.now();
    // Turns an age into a time: ago(0, 4) is four hours before now and ago(1, 0) is 24 hours
    // before it.
    const auto ago = [now](int days, int hours) { return now - std::chrono::days(days) - std::chrono::hours(hours); };
    for (const auto& f : kFolders) {
        // The optional is spelled out because both branches of the condition need one common type;
        // a null parent becomes an empty value, which means the top level.
        folders_.append(Folder{QLatin1String(f.id), QLatin1String(f.name),
                               f.parent ? std::optional<QString>(QLatin1String(f.parent)) : std::nullopt,
                               ago(f.days, f.hours), false});
    }
    int row = 1;
    for (const auto& f : kFiles) {
        // The flags start as false, and neither trash_ nor favorites_ is touched, so a new drive
        // opens with nothing starred and an empty trash.
        files_.append(FileItem{QStringLiteral("f%1").arg(row++), QLatin1String(f.name), QString(QLatin1String(f.folder)),
                               f.size, ago(f.days, f.hours), false, false, false});
    }
}

} // namespace kelpbox
