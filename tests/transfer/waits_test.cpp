/*
 * Checks when a copy has to wait, for a pause, an absent destination drive or free space, and how
 * it goes on afterwards. The tests steer a job through control.json, a mount table of their own
 * and a test clock that records sleeps. waitResources() runs in side threads while the test
 * changes those inputs; the state, the notifications and the sleep lengths then show which wait
 * took place. The last tests cover notification texts and sending without a bus.
 */
#include "fixture.h"

namespace {

class WaitsTest : public WorkerTest {
protected:
    // A mount table: the system disk at "/", plus one line per drive.
    void mountTable(const std::vector<std::string>& drives) {
        std::string text =
            "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
            "25 22 0:5 / /proc rw shared:12 - proc proc rw\n"
            "26 22 0:24 / /run rw,nosuid shared:5 - tmpfs tmpfs rw,mode=755\n"
            "27 22 0:6 / /dev rw shared:2 - devtmpfs udev rw\n";
        int id = 40;
        for (const auto& drive : drives) {
            text += std::to_string(id++) + " 22 8:17 / " + drive + " rw,relatime - exfat /dev/sdb1 rw\n";
        }
        // Waiting threads may read the table while a test swaps it, so it goes through atomicWrite
        // instead of being written in place.
        platform::atomicWrite(root / "mountinfo", text);
    }
    std::unique_ptr<Job> jobFor(const std::string& destination, const std::string& home) {
        auto a = args();
        a.dst = destination;
        auto job = makeJob(a);
        // Set before the job is used, because dstOK() judges the destination by the home folder
        // and the mount table.
        job->home = home;
        job->mounts = std::make_unique<MountTable>((root / "mountinfo").string());
        return job;
    }
    std::string liveState(Job& job) {
        return job.sync([&] { return job.st.value("state", ""); });
    }
};

TEST_F(WaitsTest, DestinationPresence) {
    // Folders of the fixture stand for the machine's own: `r` is its "/".
    std::string r = root.string();
    fs::create_directories(r + "/home/al/Backup");
    fs::create_directories(r + "/home/alice/x");
    fs::create_directories(r + "/media/al/HD/Fotos");
    fs::create_directories(r + "/media/al/VELHO");  // left behind by an unplugged drive
    fs::create_directories(r + "/run/media/al/USB");
    fs::create_directories(r + "/srv/dados");
    struct Case {
        const char* what;
        std::string destination;
        std::vector<std::string> drives;
        bool present;
    };
    // A destination is present if it lies in the home folder, compared by whole path parts so that
    // alice is not al, or under a mounted drive whose folder exists. The destination folder itself
    // may still be missing. A folder left by an unplugged drive does not count, since copying
    // there would fill the system disk.
    const std::vector<Case> cases = {
        {"inside home", r + "/home/al/Backup/novo", {}, true},
        {"home itself", r + "/home/al", {}, true},
        {"a name that only begins like home", r + "/home/alice/x", {}, false},
        {"a mounted drive", r + "/media/al/HD/Fotos", {r + "/media/al/HD"}, true},
        {"a mounted drive, destination not there yet", r + "/media/al/HD/novo/pasta", {r + "/media/al/HD"}, true},
        {"a mount point whose folder is gone", r + "/media/al/SUMIU/x", {r + "/media/al/SUMIU"}, false},
        {"an unplugged drive with its folder left", r + "/media/al/VELHO/Fotos", {}, false},
        {"an unplugged drive under a tmpfs /run", r + "/run/media/al/USB/x", {}, false},
        {"a drive under /run mounted", r + "/run/media/al/USB/x", {r + "/run/media/al/USB"}, true},
        {"the system disk outside home", r + "/srv/dados", {}, false},
    };
    for (const auto& c : cases) {
        mountTable(c.drives);
        auto job = jobFor(c.destination, r + "/home/al");
        EXPECT_EQ(job->dstOK(), c.present) << c.what;
    }
}

TEST_F(WaitsTest, MountTableReadsDrivesOnly) {
    // \040 is how the table writes a space in a path. The number of fields before the dash varies,
    // so the type has to be found after it. /mnt/ntfs drops out because a later tmpfs covers the
    // drive mounted there; overlay, sshfs and the malformed line drop out as well.
    std::string table =
        "22 1 8:2 / / rw - ext4 /dev/sda2 rw\n"
        "26 22 0:24 / /run rw - tmpfs tmpfs rw\n"
        "30 22 0:30 / /var/lib/docker/x rw - overlay overlay rw\n"
        "31 22 8:17 / /media/al/MEU\\040HD rw - exfat /dev/sdb1 rw\n"
        "32 22 8:33 / /mnt/ntfs rw shared:9 master:2 - fuseblk /dev/sdc1 rw\n"
        "33 22 0:40 / /media/al/rede rw - fuse.sshfs al@servidor: rw\n"
        "34 22 0:41 / /mnt/ntfs rw - tmpfs tmpfs rw\n"
        "lixo\n";
    EXPECT_EQ(MountTable::volumeRoots(table), (std::set<std::string>{"/", "/media/al/MEU HD"}));
    MountTable live;
    EXPECT_TRUE(live.isVolumeRoot("/") || !live.isVolumeRoot("/proc"));
    EXPECT_FALSE(live.isVolumeRoot("/proc"));
}

TEST_F(WaitsTest, FloorsComeFromControlWhenTheyAreNumbers) {
    auto a = args();
    a.floorGB = 80;
    a.realFloorGB = 50;
    auto job = makeJob(a);
    struct Case {
        std::string control;
        double floor, realFloor;
    };
    // Each floor is judged alone: in the third case the text "20" is refused and 80 stays, while
    // 15.5 is taken. Content that is no object or does not parse leaves both at 80 and 50. One job
    // serves all cases, so control.json has to be read again on each call.
    const std::vector<Case> cases = {
        {"", 80, 50},
        {R"({"floor_gb": 20, "real_floor_gb": 15})", 20, 15},
        {R"({"floor_gb": "20", "real_floor_gb": 15.5})", 80, 15.5},
        {R"({"floor_gb": 20})", 20, 50},
        {R"({"floor_gb": null, "real_floor_gb": true})", 80, 50},
        {"[20, 15]", 80, 50},
        {"{quebrado", 80, 50},
    };
    for (const auto& c : cases) {
        if (c.control.empty()) {
            fs::remove(jobDir / "control.json");
        } else {
            writeControl(c.control);
        }
        EXPECT_EQ(job->floors(), std::make_pair(c.floor, c.realFloor)) << c.control;
    }
}

// At 29 seconds the first result, 101, still answers; at 30 a new one gives 102, so three calls
// cost two measurements.
TEST_F(WaitsTest, CapacityIsMeasuredAtMostEveryThirtySeconds) {
    auto job = makeJob();
    int measured = 0;
    job->importantCapacityGB = [&] { return 100.0 + ++measured; };
    EXPECT_EQ(job->finderFreeGB(), 101);
    clock.advance(platform::Seconds(29));
    EXPECT_EQ(job->finderFreeGB(), 101);
    clock.advance(platform::Seconds(1));
    EXPECT_EQ(job->finderFreeGB(), 102);
    EXPECT_EQ(measured, 2);
    // Without the measure, the file-system measure stands in.
    job->importantCapacityGB = [] { return 0.0; };
    clock.advance(platform::Seconds(30));
    EXPECT_NEAR(job->finderFreeGB(), job->realFreeGB(), 1.0);
    // A home folder that does not exist measures as zero instead of failing.
    job->home = (root / "nenhuma").string();
    EXPECT_EQ(job->realFreeGB(), 0);
}

TEST_F(WaitsTest, FourThreadsOnAMissingDriveAnnounceOnceEachWay) {
    std::string drive = (root / "media" / "HD").string();
    mountTable({});
    auto job = jobFor(drive + "/copia", (root / "casa").string());
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([&] { job->waitResources(); });
    // Twelve sleeps among four threads mean the wait was checked repeatedly, so a repeated
    // announcement would have shown.
    ASSERT_TRUE(eventually([&] { return clock.sleeps().size() >= 12; }));
    EXPECT_EQ(liveState(*job), "aguardando_hd");
    EXPECT_EQ(job->sync([&] { return job->st.value("message", ""); }), "Destino desconectado. Reconecte o HD.");
    // The folder comes first, because a mount listed without its folder still counts as absent.
    fs::create_directories(drive);
    mountTable({drive});
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(noteTitles(), (std::vector<std::string>{"HD desconectado", "Cópia retomada"}));
    EXPECT_EQ(logCount("AVISO: HD desconectado — Reconecte o destino. A cópia continua sozinha.\n"), 1);
    EXPECT_EQ(logCount("AVISO: Cópia retomada — Tudo certo de novo, continuando.\n"), 1);
    EXPECT_EQ(liveState(*job), "copiando");
    for (double sleep : clock.sleeps()) EXPECT_EQ(sleep, 15);
}

// The job is paused and its drive is absent, but only the pause may show. A pause sleeps 5 seconds
// at a time and a missing drive 15, so the recorded sleeps also prove which wait ran.
TEST_F(WaitsTest, PauseComesFirstAndEndsWithoutANotification) {
    mountTable({});
    auto job = jobFor((root / "media" / "HD" / "x").string(), (root / "casa").string());
    writeControl(R"({"paused": true})");
    std::thread waiter([&] { job->waitResources(); });
    ASSERT_TRUE(eventually([&] { return clock.sleeps().size() >= 3; }));
    EXPECT_EQ(liveState(*job), "pausado");
    EXPECT_EQ(job->sync([&] { return job->st.value("message", ""); }), "Pausado por você.");
    EXPECT_TRUE(noteTitles().empty());
    // Resumed with the destination back: straight to copying.
    fs::create_directories(root / "media" / "HD");
    // The drive returns before the pause ends; in the other order the thread could announce it as
    // missing.
    mountTable({(root / "media" / "HD").string()});
    writeControl(R"({"paused": false})");
    waiter.join();
    EXPECT_EQ(liveState(*job), "copiando");
    EXPECT_EQ(job->sync([&] { return job->st.value("message", "?"); }), "");
    EXPECT_TRUE(noteTitles().empty());
    for (double sleep : clock.sleeps()) EXPECT_EQ(sleep, 5);
}

// The pause interrupts the wait for space without closing it: one notice when space runs short,
// one when copying resumes, and none for the pause.
TEST_F(WaitsTest, ASpaceWaitInterruptedByAPauseEndsOnce) {
    auto job = makeJob();
    double capacity = 1;
    std::mutex capacityMutex;
    job->importantCapacityGB = [&] {
        // The waiting thread calls this while the test changes capacity, hence the mutex.
        std::lock_guard guard(capacityMutex);
        return capacity;
    };
    // 1 GB is below the floor of 10, but the real floor of 0 is met, so need_gb is 0. The message
    // gives the real free space, not that 1 GB.
    writeControl(R"({"floor_gb": 10, "real_floor_gb": 0})");
    std::thread waiter([&] { job->waitResources(); });
    ASSERT_TRUE(eventually([&] { return clock.sleeps().size() >= 2; }));
    EXPECT_EQ(liveState(*job), "aguardando_espaco");
    json status = job->sync([&] { return job->st; });
    EXPECT_EQ(status["need_gb"], 0) << "only the important-usage measure is short";
    EXPECT_EQ(status["message"], format("%.0f GB livres no computador", job->realFreeGB()));
    writeControl(R"({"floor_gb": 10, "real_floor_gb": 0, "paused": true})");
    // Capacity may rise only once the pause shows; before that, the space wait could end by
    // itself.
    ASSERT_TRUE(eventually([&] { return liveState(*job) == "pausado"; }));
    {
        std::lock_guard guard(capacityMutex);
        capacity = 500;
    }
    writeControl(R"({"floor_gb": 10, "real_floor_gb": 0, "paused": false})");
    waiter.join();
    EXPECT_EQ(noteTitles(), (std::vector<std::string>{"Pausado: pouco espaço no computador", "Cópia retomada"}));
    EXPECT_EQ(liveState(*job), "copiando");
    EXPECT_TRUE(job->sync([&] { return job->st.contains("need_gb"); })) << "need_gb stays";
}

TEST_F(WaitsTest, ACheckThatPassesCostsNoSleepAndKeepsOtherStates) {
    auto job = makeJob();
    job->waitResources();
    EXPECT_EQ(liveState(*job), "copiando");
    // A check that passes must not overwrite the stage the run has reached.
    job->sync([&] { job->st["state"] = "conferindo"; });
    job->waitResources();
    EXPECT_EQ(liveState(*job), "conferindo");
    EXPECT_TRUE(clock.sleeps().empty());
    EXPECT_TRUE(job->spaceOK());
    writeControl(R"({"real_floor_gb": 1e12})");
    EXPECT_FALSE(job->spaceOK());
}

TEST_F(WaitsTest, NotificationsKeepTheirTextsAndAreLogged) {
    auto job = makeJob();
    // Quotes, backslashes and shell syntax must arrive as written, in the notification and in the
    // log.
    job->notify("Aspas \"e\" barra \\", "corpo com \\\" e $(date) `x`");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].heading, "HALVORA Transfer");
    EXPECT_EQ(notes[0].title, "Aspas \"e\" barra \\");
    EXPECT_EQ(notes[0].body, "corpo com \\\" e $(date) `x`");
    EXPECT_EQ(notes[0].sound, "Glass");
    EXPECT_EQ(logCount("AVISO: Aspas \"e\" barra \\ — corpo com \\\" e $(date) `x`\n"), 1);
}

TEST_F(WaitsTest, WithoutASessionBusANotificationIsSilentlyDropped) {
    platform::setNotificationHook(nullptr);
    const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // Copied at once, because the setenv below may invalidate the pointer from getenv.
    std::string previous = saved ? saved : "";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root / "nenhum-barramento").string()).c_str(), 1);
    auto started = std::chrono::steady_clock::now();
    platform::Notification{"HALVORA Transfer", "título", "corpo", "Glass"}.send();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1)) << "never blocks the caller";
    // Work that goes on after send() returns should still meet the dead address, so it gets time
    // before the old one is restored.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (saved) {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", previous.c_str(), 1);
    } else {
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
}

}  // namespace
