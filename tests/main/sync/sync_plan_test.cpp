/*
 * Checks the decisions of the folder sync and the clean-up after a file has left its folder.
 * SyncPlan::classify compares the local files, the manifest of the last sync and the cloud
 * listing; what it reports as missing goes on to resolveMissing, while newCloudFiles looks at keys
 * the listing has and the local side lacks. The planner is fed literal maps, a fixed time and
 * callbacks, so its cases need neither a server nor real files. Smaller tests pin the names and
 * places derived from keys and etags. The TidyTest fixture at the end works on real folders in a
 * temporary directory.
 */
#include "main/sync/sync_plan.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/fs/fs.h"
#include "tests/support/temp_folder.h"

namespace {

// The time is passed to classify as an argument, so file ages are exact: an mtime of 1,700,000,000
// is 100,000,000 seconds old, far past the limit for a young file.
const int64_t now = 1'800'000'000;
// The closing slash belongs to the prefix: it keeps a neighbour such as "Mesas/" from matching.
const std::string backupPrefix = "Backup do Mac/Estação/Mesa/";
// Serves both as a listed etag and as the answer of the md5 callback; equal strings on both sides
// are what makes the contents count as the same.
const std::string md5Hello = "5d41402abc4b2a76b9719d911017c592";

// Nothing and Young both leave the action lists empty; they differ in plan.pending, which is set
// for Young.
enum class Outcome { Nothing, Young, Missing, Upload, Download, Conflict, Record };

// One situation of a single file. An empty optional means no manifest entry, not in the listing,
// or a digest that could not be taken.
struct Row {
    const char* name;
    bool backup;
    std::optional<std::map<std::string, std::string>> entry;  // manifest entry
    std::optional<CloudSync::Remote> remote;                  // listing entry
    std::optional<std::string> digest;                        // what md5 of the local file gives
    int64_t mtime;
    Outcome outcome;
    // The etag the upload expects to replace: the listed one when the key is in the listing, none
    // when it is not. It is compared for Upload rows alone, so on a Conflict row it has no effect.
    std::optional<std::string> base = std::nullopt;  // for uploads
};

// A local file of 5 bytes; "in step" means the manifest remembers exactly that.
const std::map<std::string, std::string> inStep{{"size", "5"}, {"mtime", "1700000000"}, {"etag", "e1"}};
// Differs from inStep by the gone mark alone, so rows 1 and 2 show what that mark changes.
const std::map<std::string, std::string> inStepGone{
    {"size", "5"}, {"mtime", "1700000000"}, {"etag", "e1"}, {"gone", "1"}};
// Size 9 and the older mtime differ from the local file, while the etag equals the listed e1: a
// change on this side alone.
const std::map<std::string, std::string> editedHere{{"size", "9"}, {"mtime", "1600000000"}, {"etag", "e1"}};
// As editedHere, but e0 also differs from the listed e1, so both sides have changed.
const std::map<std::string, std::string> editedHereOldEtag{{"size", "9"}, {"mtime", "1600000000"}, {"etag", "e0"}};
// Size and mtime match, so the local file counts as unchanged; without a remembered etag the
// server side still counts as changed.
const std::map<std::string, std::string> noEtag{{"size", "5"}, {"mtime", "1700000000"}};
// Without a size the entry cannot prove the local file unchanged, even though mtime and etag
// match.
const std::map<std::string, std::string> noSize{{"mtime", "1700000000"}, {"etag", "e1"}};

// Builds each situation twice, for a two-way key and for a backup key, so a rule that differs
// between the two has to be written out in its row.
std::vector<Row> rows() {
    const int64_t old = 1'700'000'000;
    std::vector<Row> table;
    for (bool backup : {false, true}) {
        // What happens when the two sides disagree and neither can be taken as the newer: a
        // two-way key becomes a conflict, a backup key is uploaded because there the local file
        // wins.
        Outcome twoWayOr = backup ? Outcome::Upload : Outcome::Conflict;
        // The gone mark records that the server copy was deleted on purpose. As long as the file
        // stays unchanged it must not go up again.
        table.push_back(
            {"1 gone, unchanged, unlisted", backup, inStepGone, std::nullopt, std::nullopt, old, Outcome::Nothing});
        // An unlisted file that is in step is not decided here; it is handed on as Missing, since
        // it may have been moved or deleted on the server.
        table.push_back({"2 unchanged, unlisted", backup, inStep, std::nullopt, std::nullopt, old, Outcome::Missing});
        table.push_back({"3 changed, unlisted", backup, editedHere, std::nullopt, std::nullopt, old, Outcome::Upload,
                         std::nullopt});
        table.push_back(
            {"3 new, unlisted", backup, std::nullopt, std::nullopt, std::nullopt, old, Outcome::Upload, std::nullopt});
        // The remembered mtime 1 is not the file's 1,700,000,000, so the file was edited after the
        // mark was set and the mark no longer holds it back.
        table.push_back(
            {"3 gone mark but changed", backup,
             std::map<std::string, std::string>{{"size", "5"}, {"mtime", "1"}, {"etag", "e1"}, {"gone", "1"}},
             std::nullopt, std::nullopt, old, Outcome::Upload, std::nullopt});
        table.push_back({"4 in step", backup, inStep, CloudSync::Remote{5, "e1"}, std::nullopt, old, Outcome::Nothing});
        // A backup key takes nothing from the server: the same difference that downloads a two-way
        // file is ignored here.
        table.push_back({"5 changed on the server", backup, inStep, CloudSync::Remote{7, "e2"}, std::nullopt, old,
                         backup ? Outcome::Nothing : Outcome::Download});
        table.push_back({"5 remembered without etag", backup, noEtag, CloudSync::Remote{5, ""}, std::nullopt, old,
                         backup ? Outcome::Nothing : Outcome::Download});
        // The listed etag still equals the remembered one, so the upload is free to replace it and
        // names e1 as its base.
        table.push_back({"6 changed here", backup, editedHere, CloudSync::Remote{5, "e1"}, std::nullopt, old,
                         Outcome::Upload, "e1"});
        table.push_back({"6 entry without size counts as changed", backup, noSize, CloudSync::Remote{5, "e1"},
                         std::nullopt, old, Outcome::Upload, "e1"});
        // The base for the backup upload is the listed e1, not the remembered e0: it has to name
        // what is on the server now.
        table.push_back({"7 changed on both sides", backup, editedHereOldEtag, CloudSync::Remote{5, "e1"}, std::nullopt,
                         old, twoWayOr, "e1"});
        // No entry, but size and digest both agree: the pair is written down as in step and no
        // bytes are transferred.
        table.push_back({"8 same content by digest", backup, std::nullopt, CloudSync::Remote{5, md5Hello}, md5Hello,
                         old, Outcome::Record});
        // An etag with a dash is not an MD5 of the whole file, so there is nothing to compare a
        // digest with, and equal size is enough.
        table.push_back({"8 multipart etag by size", backup, std::nullopt, CloudSync::Remote{5, "abc-3"}, std::nullopt,
                         old, Outcome::Record});
        // Size 6 against the local 5 settles it before any digest is taken, even though the
        // callback would have returned a matching one.
        table.push_back(
            {"9 other size", backup, std::nullopt, CloudSync::Remote{6, md5Hello}, md5Hello, old, twoWayOr, md5Hello});
        // The sizes agree, so the digest is taken, and its different value is what shows other
        // content.
        table.push_back({"9 other digest", backup, std::nullopt, CloudSync::Remote{5, md5Hello}, std::string(32, '0'),
                         old, twoWayOr, md5Hello});
        // A file whose digest cannot be taken counts as different. Recording it as in step could
        // hide a real difference.
        table.push_back({"9 unreadable file", backup, std::nullopt, CloudSync::Remote{5, md5Hello}, std::nullopt, old,
                         twoWayOr, md5Hello});
        // The rows from here on fix the edges of the settling time: ages of 0, 1 and 2 seconds
        // wait, 3 seconds is old enough.
        table.push_back(
            {"young: written a second ago", backup, std::nullopt, std::nullopt, std::nullopt, now - 1, Outcome::Young});
        // Row 5 would download this two-way file; being young is checked first and holds it back.
        table.push_back(
            {"young: just now", backup, inStep, CloudSync::Remote{7, "e2"}, std::nullopt, now, Outcome::Young});
        table.push_back(
            {"young: two seconds ago", backup, std::nullopt, std::nullopt, std::nullopt, now - 2, Outcome::Young});
        table.push_back({"settled: three seconds ago", backup, std::nullopt, std::nullopt, std::nullopt, now - 3,
                         Outcome::Upload, std::nullopt});
        // A time slightly ahead, as from clocks that disagree a little, is treated like a file
        // just written.
        table.push_back(
            {"young: a few seconds ahead", backup, std::nullopt, std::nullopt, std::nullopt, now + 5, Outcome::Young});
        // A date a year ahead must not count as young, or the file would stay pending until that
        // date had passed.
        table.push_back({"future-dated file is synced", backup, std::nullopt, std::nullopt, std::nullopt,
                         now + 86400 * 365, Outcome::Upload, std::nullopt});
    }
    return table;
}

// Runs each row as a plan of one file, so that whatever the plan contains was caused by that row.
TEST(SyncPlanClassify, EveryRowForTwoWayAndBackupKeys) {
    for (const Row& row : rows()) {
        SCOPED_TRACE(std::string(row.name) + (row.backup ? " (backup)" : " (two-way)"));
        // Whether the key is two-way or backup follows from its prefix alone; the rest of the key
        // is the same in both runs.
        std::string key = (row.backup ? backupPrefix : std::string()) + "Relatórios/março.txt";
        CloudSync::Item item{"/home/u/x/" + key, 5, row.mtime};
        SyncFiles local{{key, item}};
        SyncManifest manifest;
        if (row.entry) manifest[key] = *row.entry;
        SyncListing listing;
        if (row.remote) listing[key] = *row.remote;
        int digests = 0;
        // Counts its calls, because taking a digest means reading the whole file; the check at the
        // end demands that this happens just where it is needed.
        auto md5 = [&](const std::string& path) {
            EXPECT_EQ(path, item.path);
            ++digests;
            return row.digest;
        };
        SyncPlan plan = SyncPlan::classify(local, manifest, listing, now, {backupPrefix}, md5);

        // Summed over the five lists: one entry in the expected list together with a sum of 1
        // proves that the file landed in no second list.
        size_t actions = plan.uploads.size() + plan.downloads.size() + plan.conflicts.size() + plan.missing.size() +
                         plan.records.size();
        switch (row.outcome) {
            case Outcome::Nothing:
                EXPECT_EQ(actions, 0u);
                EXPECT_FALSE(plan.pending);
                break;
            case Outcome::Young:
                EXPECT_EQ(actions, 0u);
                EXPECT_TRUE(plan.pending);
                break;
            case Outcome::Missing:
                // A fatal check, since the next line reads element 0 and must not do so on an
                // empty list.
                ASSERT_EQ(plan.missing.size(), 1u);
                // The last field says whether the key is two-way; resolveMissing needs it to
                // choose between following the server and leaving the local file alone.
                EXPECT_EQ(plan.missing[0], (SyncPlan::Missing{key, item, !row.backup}));
                EXPECT_EQ(actions, 1u);
                break;
            case Outcome::Upload:
                ASSERT_EQ(plan.uploads.size(), 1u);
                EXPECT_EQ(plan.uploads[0], (SyncPlan::Upload{key, item, row.base}));
                EXPECT_EQ(actions, 1u);
                break;
            case Outcome::Download:
                ASSERT_EQ(plan.downloads.size(), 1u);
                EXPECT_EQ(plan.downloads[0], (SyncPlan::Download{key, item}));
                EXPECT_EQ(actions, 1u);
                break;
            case Outcome::Conflict:
                ASSERT_EQ(plan.conflicts.size(), 1u);
                EXPECT_EQ(plan.conflicts[0], (SyncPlan::Conflict{key, item}));
                EXPECT_EQ(actions, 1u);
                break;
            case Outcome::Record:
                ASSERT_EQ(plan.records.size(), 1u);
                // The record joins the local size and mtime with the listed etag, which is what
                // makes the next run see both sides in step.
                EXPECT_EQ(plan.records[0], (SyncPlan::Record{key, 5, item.mtime, row.remote->etag}));
                EXPECT_EQ(actions, 1u);
                break;
        }
        if (row.outcome != Outcome::Young) {
            EXPECT_FALSE(plan.pending);
        }
        // The digest is taken only to adopt a file without an entry whose size matches a single-part etag.
        bool digestWanted = !row.entry && row.remote && row.remote->size == 5 &&
                            row.remote->etag.find('-') == std::string::npos && row.outcome != Outcome::Young;
        // For example "8 same content by digest" takes one digest, while "8 multipart etag by
        // size" and "9 other size" take none.
        EXPECT_EQ(digests, digestWanted ? 1 : 0);
    }
}

// a.txt is written at this very moment and b.txt a minute ago: the plan asks for another run
// through pending, yet b.txt goes up now.
TEST(SyncPlanClassify, YoungFilesDelayOnlyThemselves) {
    SyncFiles local{{"a.txt", {"/c/a.txt", 1, now}}, {"b.txt", {"/c/b.txt", 1, now - 60}}};
    SyncPlan plan = SyncPlan::classify(local, {}, {}, now, {}, [](const std::string&) { return std::nullopt; });
    EXPECT_TRUE(plan.pending);
    ASSERT_EQ(plan.uploads.size(), 1u);
    EXPECT_EQ(plan.uploads[0].key, "b.txt");
}

// A key is a backup key when it lies below the prefix folder; the folder's own name without the
// slash is not enough, nor is a longer folder name that begins alike.
TEST(SyncPlanClassify, BackupPrefixIsAWholeFolderPrefix) {
    EXPECT_TRUE(SyncPlan::backupKey(backupPrefix + "a", {backupPrefix}));
    EXPECT_FALSE(SyncPlan::backupKey("Backup do Mac/Estação/Mesa", {backupPrefix}));
    EXPECT_FALSE(SyncPlan::backupKey("Backup do Mac/Estação/Mesas/a", {backupPrefix}));
    EXPECT_FALSE(SyncPlan::backupKey("a", {""}));
}

// Missing files: moved on the server, deleted there, or lost without a trace.
struct MissingCase {
    const char* name;
    std::string key;
    // False for backup keys, which are neither moved nor put in the Trash here: their fates are
    // Upload and MarkGone.
    bool twoWay;
    // Stored in the manifest entry and compared with the listing to recognise a moved file.
    std::string rememberedEtag;
    SyncListing listing;
    // Each pair is a deleted key and whether it is a folder; a folder covers the files below it.
    std::vector<CloudSync::Trashed> trash;
    std::set<std::string> taken;  // new keys whose local place is not free
    SyncPlan::Fate::Kind kind;
    // The new key for Move, and for Stay the place that was wanted but is taken; empty for the
    // other fates.
    std::string target;
};

TEST(SyncPlanMissing, FateOfEachMissingFile) {
    // The order of the rules shows in the mixed cases. A listed copy with the same etag and size
    // is looked for first, then the trash, and a file found in neither goes up again. With
    // "B/rel.pdf" taken and folder "A" in the trash the result is Stay, not Trash, so the local
    // file is not lost while its new place is occupied. A folder matches by whole names: "Fotos"
    // covers "Fotos/2024/praia.jpg" but not "Fotos 2/praia.jpg".
    const MissingCase cases[] = {
        {"moved on the server",
         "A/rel.pdf",
         true,
         "e1",
         {{"B/C/rel.pdf", {5, "e1"}}},
         {},
         {},
         SyncPlan::Fate::Kind::Move,
         "B/C/rel.pdf"},
        {"moved, even when also in the trash",
         "A/rel.pdf",
         true,
         "e1",
         {{"B/rel.pdf", {5, "e1"}}},
         {{"A/rel.pdf", false}},
         {},
         SyncPlan::Fate::Kind::Move,
         "B/rel.pdf"},
        {"move target taken: stays for now",
         "A/rel.pdf",
         true,
         "e1",
         {{"B/rel.pdf", {5, "e1"}}},
         {{"A", true}},
         {"B/rel.pdf"},
         SyncPlan::Fate::Kind::Stay,
         "B/rel.pdf"},
        {"same etag, other size: not a move",
         "A/rel.pdf",
         true,
         "e1",
         {{"B/rel.pdf", {6, "e1"}}},
         {},
         {},
         SyncPlan::Fate::Kind::Upload,
         ""},
        {"empty etag never matches on size alone",
         "A/rel.pdf",
         true,
         "",
         {{"B/other.pdf", {5, ""}}},
         {},
         {},
         SyncPlan::Fate::Kind::Upload,
         ""},
        {"backup files are never followed",
         backupPrefix + "rel.pdf",
         false,
         "e1",
         {{backupPrefix + "x/rel.pdf", {5, "e1"}}},
         {},
         {},
         SyncPlan::Fate::Kind::Upload,
         ""},
        {"deleted file goes to the Trash",
         "A/rel.pdf",
         true,
         "e1",
         {},
         {{"A/rel.pdf", false}},
         {},
         SyncPlan::Fate::Kind::Trash,
         ""},
        {"deleted folder takes its files",
         "Fotos/2024/praia.jpg",
         true,
         "e1",
         {},
         {{"Fotos", true}},
         {},
         SyncPlan::Fate::Kind::Trash,
         ""},
        {"lookalike folder does not",
         "Fotos 2/praia.jpg",
         true,
         "e1",
         {},
         {{"Fotos", true}},
         {},
         SyncPlan::Fate::Kind::Upload,
         ""},
        {"backup file deleted on the server is marked gone",
         backupPrefix + "rel.pdf",
         false,
         "e1",
         {},
         {{backupPrefix + "rel.pdf", false}},
         {},
         SyncPlan::Fate::Kind::MarkGone,
         ""},
        {"lost without a trace goes up again",
         "A/rel.pdf",
         true,
         "e1",
         {},
         {{"A/outro.pdf", false}},
         {},
         SyncPlan::Fate::Kind::Upload,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CloudSync::Item item{"/c/" + c.key, 5, 1'700'000'000};
        // The entry agrees with the item in size and mtime, which is the state in which classify
        // reports a file as missing.
        SyncManifest manifest{{c.key, {{"size", "5"}, {"mtime", "1700000000"}, {"etag", c.rememberedEtag}}}};
        SyncFiles local{{c.key, item}};
        // The callback answers whether the local place of a new key is free. The map of local
        // files is changed by the call, so each case builds its own.
        auto fates = SyncPlan::resolveMissing({{c.key, item, c.twoWay}}, c.trash, c.listing, manifest, local,
                                              [&](const std::string& key) { return !c.taken.contains(key); });
        ASSERT_EQ(fates.size(), 1u);
        EXPECT_EQ(fates[0].kind, c.kind);
        EXPECT_EQ(fates[0].key, c.key);
        EXPECT_EQ(fates[0].target, c.target);
        // A followed move puts the new key among the local files so it is not fetched again.
        EXPECT_EQ(local.contains(c.target), c.kind == SyncPlan::Fate::Kind::Move);
        // A move keeps the remembered etag, which is also the etag of the copy it was matched
        // with.
        if (c.kind == SyncPlan::Fate::Kind::Move) {
            EXPECT_EQ(fates[0].etag, c.rememberedEtag);
        }
    }
}

// Both missing files fit the same copy: etag "e", size 5. The first in the input, a.txt, takes
// novo/a.txt; a copy can be claimed once, so b.txt finds nothing and is uploaded.
TEST(SyncPlanMissing, AMovedCopyIsMatchedOnceAndKnownKeysNever) {
    CloudSync::Item a{"/c/a.txt", 5, 1}, b{"/c/b.txt", 5, 1};
    SyncManifest manifest{{"a.txt", {{"size", "5"}, {"mtime", "1"}, {"etag", "e"}}},
                          {"b.txt", {{"size", "5"}, {"mtime", "1"}, {"etag", "e"}}},
                          {"known.txt", {{"size", "5"}, {"mtime", "1"}, {"etag", "x"}}}};
    // "known.txt" is remembered and "here.txt" exists locally: neither is where a file moved to.
    SyncListing listing{{"known.txt", {5, "e"}}, {"here.txt", {5, "e"}}, {"novo/a.txt", {5, "e"}}};
    SyncFiles local{{"a.txt", a}, {"b.txt", b}, {"here.txt", {"/c/here.txt", 5, 1}}};
    auto fates = SyncPlan::resolveMissing({{"a.txt", a, true}, {"b.txt", b, true}}, {}, listing, manifest, local,
                                          [](const std::string&) { return true; });
    ASSERT_EQ(fates.size(), 2u);
    EXPECT_EQ(fates[0].kind, SyncPlan::Fate::Kind::Move);
    EXPECT_EQ(fates[0].target, "novo/a.txt");
    EXPECT_EQ(fates[1].kind, SyncPlan::Fate::Kind::Upload);
}

TEST(SyncPlanNewFiles, WhatComesDownFromTheCloud) {
    // Three of these ten keys may come down. Keys in backup folders are left out, another
    // computer's included; "Privado" is excluded with or without a leading slash, while "Privados"
    // is a different folder; "///" names no file.
    SyncListing listing{
        {"Novo/a.txt", {1, "n1"}},
        {"Backup do Mac/Outro Mac/Mesa/b.txt", {1, "n2"}},
        {"Backup do Mac/Estação/Mesa/c.txt", {1, "n3"}},
        {"Privado/d.txt", {1, "n4"}},
        {"/Privado/e.txt", {1, "n5"}},
        {"apagado.txt", {1, "same"}},
        {"apagado-mudou.txt", {1, "changed"}},
        {"aqui.txt", {1, "n6"}},
        {"///", {1, "n7"}},
        {"Privados/f.txt", {1, "n8"}},
    };
    // A remembered key with no local file was deleted here. With the same etag it stays away; when
    // the etag has changed since, the newer version comes down after all.
    SyncManifest manifest{{"apagado.txt", {{"size", "1"}, {"mtime", "1"}, {"etag", "same"}}},
                          {"apagado-mudou.txt", {{"size", "1"}, {"mtime", "1"}, {"etag", "before"}}}};
    SyncFiles local{{"aqui.txt", {"/c/aqui.txt", 1, 1}}};
    std::set<std::string> excluded{"Privado"};

    std::vector<std::string> keys;
    for (const auto& download : SyncPlan::newCloudFiles(listing, local, manifest, excluded, "download")) {
        // There is no local file yet, so the download has no item, unlike the ones classify plans.
        EXPECT_FALSE(download.item);
        keys.push_back(download.key);
    }
    // In byte order of the keys, so capitals come before small letters and "apagado-mudou.txt" is
    // last.
    EXPECT_EQ(keys, (std::vector<std::string>{"Novo/a.txt", "Privados/f.txt", "apagado-mudou.txt"}));
    // Any mode tried here other than "download" fetches nothing, whatever the listing holds.
    EXPECT_TRUE(SyncPlan::newCloudFiles(listing, local, manifest, excluded, "web").empty());
    EXPECT_TRUE(SyncPlan::newCloudFiles(listing, local, manifest, excluded, "").empty());
}

// The stamp is in local time, so the zone is fixed first; tzset makes the C library take up the
// changed variable.
TEST(SyncPlanNames, ConflictCopyName) {
    ::setenv("TZ", "America/Sao_Paulo", 1);
    ::tzset();
    // 5 March 2026, 14:07 in São Paulo (UTC-3).
    const int64_t when = 1'772'730'420;
    struct Case {
        const char* name;
        const char* copy;
    };
    // The stamp goes before the last dot, so "arquivo.tar.gz" keeps just ".gz" behind it. A dot
    // with nothing after it starts no extension.
    const Case cases[] = {
        {"Relatório.pdf", "Relatório (versão deste Mac 05-03 14.07).pdf"},
        {"notas", "notas (versão deste Mac 05-03 14.07)"},
        {"arquivo.tar.gz", "arquivo.tar (versão deste Mac 05-03 14.07).gz"},
        {"ponto.", "ponto. (versão deste Mac 05-03 14.07)"},
    };
    for (const auto& c : cases) EXPECT_EQ(SyncPlan::conflictName(c.name, when), c.copy);
    ::unsetenv("TZ");
    ::tzset();
}

TEST(SyncPlanNames, PartialDownloadName) {
    struct Case {
        const char* etag;
        const char* part;
    };
    // Anything but letters and digits is dropped, so an etag cannot bring a path separator into
    // the name. Of what remains the last 40 characters are kept: the 43-character case loses its
    // leading "012".
    const Case cases[] = {
        {"5d41402abc4b2a76b9719d911017c592", ".hlv-5d41402abc4b2a76b9719d911017c592.part"},
        {"\"0123456789abcdef0123456789abcdef-12\"", ".hlv-0123456789abcdef0123456789abcdef12.part"},
        {"../../etc", ".hlv-etc.part"},
        {"0123456789012345678901234567890123456789XYZ", ".hlv-3456789012345678901234567890123456789XYZ.part"},
        // No letters or digits: the key's hash keeps two such files apart.
        {"", ".hlv-00ff00ff00ff00ff.part"},
        {"--", ".hlv-00ff00ff00ff00ff.part"},
    };
    for (const auto& c : cases) EXPECT_EQ(SyncPlan::partName(c.etag, "00ff00ff00ff00ff"), c.part) << c.etag;
}

// Quotes around the etag are ignored; an etag with a dash and a part count is no digest of the
// content.
TEST(SyncPlanNames, DigestEtags) {
    EXPECT_TRUE(SyncPlan::digestEtag(md5Hello));
    EXPECT_TRUE(SyncPlan::digestEtag("\"" + md5Hello + "\""));
    EXPECT_FALSE(SyncPlan::digestEtag("0123456789abcdef0123456789abcde-1"));
    EXPECT_FALSE(SyncPlan::digestEtag("abc"));
    EXPECT_FALSE(SyncPlan::digestEtag(""));
}

TEST(SyncPlanNames, PlaceStaysInsideTheCloudFolder) {
    struct Case {
        const char* key;
        std::optional<std::string> place;
    };
    // The key is resolved first and judged by where it ends. "a/../../Nuvem2/b.txt" ends in a
    // sibling whose name merely begins like the cloud folder and is refused, while
    // "a/../../Nuvem/b.txt" leaves the folder, returns and is accepted. A leading slash still
    // means the cloud folder, and "." is refused because it names the folder itself.
    const Case cases[] = {
        {"a/b.txt", "/home/u/Nuvem/a/b.txt"},
        {"a/../b.txt", "/home/u/Nuvem/b.txt"},
        {"./b.txt", "/home/u/Nuvem/b.txt"},
        {"/b.txt", "/home/u/Nuvem/b.txt"},
        {"../b.txt", std::nullopt},
        {"a/../../Nuvem2/b.txt", std::nullopt},
        {"a/../../Nuvem/b.txt", "/home/u/Nuvem/b.txt"},
        {"..", std::nullopt},
        {".", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto place = SyncPlan::place("/home/u/Nuvem/", c.key);
        EXPECT_EQ(place ? std::optional<std::string>(place->string()) : std::nullopt, c.place) << c.key;
    }
}

}  // namespace

namespace {

namespace fs = std::filesystem;

// The cloud folder lies one level below the temporary root, so a clean-up that climbs too far
// shows as a missing cloud folder.
class TidyTest : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(cloud); }
    void touch(const fs::path& path) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "x";
    }
    // Must be declared before cloud, whose initialiser uses it: members are initialised in order
    // of declaration.
    testsupport::TempFolder root{"hlv-tidy"};
    fs::path cloud = root / "Nuvem";
};

TEST_F(TidyTest, RemovesEmptyFoldersUpToTheCloudFolder) {
    struct Case {
        const char* name;
        std::vector<std::string> files;  // what else lies in the cloud folder
        std::string key;                 // the file that left
        std::vector<std::string> kept;   // folders that must remain
        std::vector<std::string> gone;   // folders that must be removed
    };
    // In the second case c and b are empty and go, then a/keep.txt stops the climb at a. A lone
    // .DS_Store is removed along with its folder, whereas .notas keeps b and thereby a.
    const std::vector<Case> cases = {
        {"empty chain", {}, "a/b/c/f.txt", {}, {"a", "a/b", "a/b/c"}},
        {"stops at a folder with a file", {"a/keep.txt"}, "a/b/c/f.txt", {"a"}, {"a/b", "a/b/c"}},
        {"a lone .DS_Store counts as empty", {"a/b/.DS_Store"}, "a/b/c/f.txt", {}, {"a", "a/b/c"}},
        {"a hidden file of another kind keeps the folder", {"a/b/.notas"}, "a/b/c/f.txt", {"a", "a/b"}, {"a/b/c"}},
        {"a file at the top leaves the cloud folder alone", {}, "f.txt", {""}, {}},
        {"a sibling folder keeps its parent", {"a/x/y.txt"}, "a/b/f.txt", {"a", "a/x"}, {"a/b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(cloud);
        // Creates the folder of the key but not the file, because tidy runs after the file has
        // left. It also brings back the cloud folder just removed.
        fs::create_directories(fs::path(cloud.string() + "/" + c.key).parent_path());
        for (const auto& file : c.files) touch(cloud / file);
        CloudSync::tidy(cloud.string() + "/", c.key);
        EXPECT_TRUE(fs::is_directory(cloud));
        for (const auto& folder : c.kept) EXPECT_TRUE(fs::is_directory(cloud / folder)) << folder;
        for (const auto& folder : c.gone) EXPECT_FALSE(fs::exists(cloud / folder)) << folder;
    }
}

}  // namespace
