// The device record and the operations on the tree.
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "live/live_session.h"
#include "model/group_record.h"
#include "model/model_fixture.h"
#include "test_tree.h"
#include "test_paths.h"

using velmora::test::TestPaths;
using velmora::test::TestTree;

namespace velmora::test {
namespace {

using RecordTest = ModelTest;

// --- DeviceUrl -------------------------------------------------------------

struct UrlCase {
  int32_t kind;
  std::string location;
  std::string storedLocation;
  std::string url;
};

TEST_F(RecordTest, DeviceUrlNormalisesTheLocationOfEachKind) {
  const std::vector<UrlCase> cases = {
      {EntryKind::Device, "http://cam.example:8080/some/path?x=1", "cam.example:8080",
       "http://cam.example:8080/jpeg.cgi"},
      {EntryKind::Device, "http://cam.example:80/video", "cam.example", "http://cam.example/jpeg.cgi"},
      {EntryKind::Device, "192.168.1.20", "192.168.1.20", "http://192.168.1.20/jpeg.cgi"},
      {EntryKind::Device, "192.168.1.20:81", "192.168.1.20:81", "http://192.168.1.20:81/jpeg.cgi"},
      {EntryKind::Device, "http://user:secret@10.0.0.5:554/", "10.0.0.5:554",
       "http://10.0.0.5:554/jpeg.cgi"},
      // An HTTPS camera keeps its scheme (its own port 443 is not written), instead of
      // being asked in plain HTTP on port 443.
      {EntryKind::Device, "https://cam.example", "https://cam.example", "https://cam.example/jpeg.cgi"},
      {EntryKind::Device, "https://cam.example:8443/x", "https://cam.example:8443", "https://cam.example:8443/jpeg.cgi"},
      {EntryKind::ServerDevice, "https://server.example:443", "https://server.example", "https://server.example"},
      {EntryKind::Device, "[::1]:8080", "[::1]:8080", "http://[::1]:8080/jpeg.cgi"},
      {EntryKind::ServerCamera, "server.example:8000", "server.example:8000",
       "http://server.example:8000/jpeg.cgi"},
      {EntryKind::ServerDevice, "http://server.example:8000/x", "server.example:8000",
       "http://server.example:8000"},
      {EntryKind::HTTPDevice, "example.com/images/latest.jpg", "http://example.com/images/latest.jpg",
       "http://example.com/images/latest.jpg"},
      {EntryKind::HTTPDevice, "http://example.com:80/a.jpg?size=2", "http://example.com/a.jpg?size=2",
       "http://example.com/a.jpg?size=2"},
      {EntryKind::NASDevice, "/mnt/share/recordings", "/mnt/share/recordings",
       "/mnt/share/recordings"},
      {EntryKind::Group, "anything", "anything", "anything"},
  };
  for (const auto& c : cases) {
    auto r = CreateRecord(c.kind, "x");
    r->location = c.location;
    EXPECT_EQ(DeviceUrl(*r), c.url) << c.location;
    EXPECT_EQ(r->location, c.storedLocation) << c.location;
  }
}

TEST_F(RecordTest, DeviceUrlKeepsALocationThatCannotBeSplit) {
  for (std::string location : {std::string(), std::string("http://"), std::string("http://bad host/")}) {
    auto r = CreateRecord(EntryKind::Device, "x");
    r->location = location;
    EXPECT_EQ(DeviceUrl(*r), location);
    EXPECT_EQ(r->location, location);
    EXPECT_TRUE(logHas("InternetCrackUrl failed for '" + location + "'")) << location;
  }
}

// --- Counting, indices and searches -----------------------------------------

TEST_F(RecordTest, CountViewableCountsCamerasInputsAndStorageButNotServers) {
  GroupRecord& nvr = add(root(), EntryKind::LocalNVR, "All Views");
  GroupRecord& group = add(nvr, EntryKind::Group, "Cams");
  add(group, EntryKind::Device, "a");
  add(group, EntryKind::Device, "b");
  GroupRecord& server = add(group, EntryKind::ServerDevice, "srv");
  for (const char* name : {"1", "2", "3"}) add(server, EntryKind::ServerCamera, name);
  add(group, EntryKind::NASDevice, "nas");
  add(root(), EntryKind::OldRecordingsNode, "Old Recordings With No Live View");
  EXPECT_EQ(CountViewable(&root()), 6);
  EXPECT_EQ(CountViewable(&server), 3);
  EXPECT_EQ(CountViewable(nullptr), 0);
}

TEST_F(RecordTest, FirstFreeCameraIndexFindsTheGapAndReportsAFullServer) {
  GroupRecord& server = add(root(), EntryKind::ServerDevice, "srv");
  for (int index : {0, 1, 3}) add(server, EntryKind::ServerCamera, std::to_string(index)).cameraIndex = index;
  EXPECT_EQ(FirstFreeCameraIndex(&server), 2);
  for (int index = 2; index < 16; ++index) {
    if (index != 3) add(server, EntryKind::ServerCamera, std::to_string(index)).cameraIndex = index;
  }
  EXPECT_EQ(FirstFreeCameraIndex(&server), -1);
  GroupRecord& group = add(root(), EntryKind::Group, "g");
  EXPECT_EQ(FirstFreeCameraIndex(&group), -1);
}

TEST_F(RecordTest, FindByNameIgnoresCaseAndDescendsOnlyWhenAsked) {
  GroupRecord& nvr = add(root(), EntryKind::LocalNVR, "All Views");
  GroupRecord& group = add(nvr, EntryKind::Group, "Über Kameras");
  GroupRecord& cam = add(group, EntryKind::Device, "Door");
  EXPECT_EQ(FindByName(&root(), "ALL VIEWS", false), &nvr);
  // From the root the search goes one level below the root's children.
  EXPECT_EQ(FindByName(&root(), "über kameras", false), &group);
  EXPECT_EQ(FindByName(&root(), "door", false), nullptr);
  EXPECT_EQ(FindByName(&root(), "door", true), &cam);
  EXPECT_EQ(FindByName(&nvr, "DOOR", false), nullptr);
  EXPECT_EQ(FindByName(&nvr, "DOOR", true), &cam);
}

TEST_F(RecordTest, FindByHwAddrFolderAndViewSlot) {
  GroupRecord& nvr = add(root(), EntryKind::LocalNVR, "All Views");
  GroupRecord& group = add(nvr, EntryKind::Group, "Cams");
  GroupRecord& a = add(group, EntryKind::Device, "a");
  GroupRecord& b = add(group, EntryKind::Device, "b");
  a.hwAddr = "0050c2-aabbcc";
  b.viewIndex = 7;
  EXPECT_EQ(FindByHwAddr(&group, "0050c2-aabbcc"), &a);
  EXPECT_EQ(FindByHwAddr(&group, "0050C2-AABBCC"), nullptr);  // case-sensitive
  EXPECT_EQ(FindByRecordingFolder(&root(), TestPaths().pathData + "Cams/b", TestPaths().pathData), &b);
  EXPECT_EQ(FindByRecordingFolder(&root(), TestPaths().pathData + "cams/b", TestPaths().pathData), nullptr);
  EXPECT_EQ(FindByViewSlot(TestTree().root.get(), 7), &b);
  EXPECT_EQ(FindByViewSlot(TestTree().root.get(), 8), nullptr);
}

// --- Names and paths ---------------------------------------------------------

TEST_F(RecordTest, NamesAreOneToFortyEightCharactersWithoutTheNineForbidden) {
  EXPECT_TRUE(IsValidName("Front door"));
  EXPECT_TRUE(IsValidName(std::string(48, 'x')));
  EXPECT_FALSE(IsValidName(std::string(49, 'x')));
  EXPECT_FALSE(IsValidName(""));
  std::string umlauts;
  for (int i = 0; i < 48; ++i) umlauts += "\xc3\xa4";  // 48 characters, 96 bytes
  EXPECT_TRUE(IsValidName(umlauts));
  for (char c : std::string("/\\:*?\"<>|")) EXPECT_FALSE(IsValidName(std::string("a") + c)) << c;
}

TEST_F(RecordTest, CleanNameMakesEveryTextANameThatSurvivesTheFile) {
  const std::string replacement = "\xef\xbf\xbd";  // U+FFFD
  std::string fortySeven(47, 'a');
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Front door", "Front door"},
      {"new\nline", "new line"},
      {"\ttab\r\n", "tab"},
      {"a\x01" "b\x1f" "c\x7f", "a b c"},
      {"bad \xff byte", "bad " + replacement + " byte"},
      {"cut \xc3", "cut " + replacement},                       // a lead byte without its rest
      {"\xed\xa0\x80", replacement + replacement + replacement},  // a surrogate
      {"\xc0\xaf", replacement + replacement},                  // an overlong "/"
      {"\xef\xbf\xbe", replacement + replacement + replacement},  // U+FFFE
      {"D\xc3\xbcr \xf0\x9f\x93\xb7", "D\xc3\xbcr \xf0\x9f\x93\xb7"},
      {std::string(60, 'x'), std::string(48, 'x')},
      // Cut at the 48th character, which takes two bytes, never inside it.
      {fortySeven + "\xc3\xa4\xc3\xa4", fortySeven + "\xc3\xa4"},
      // A blank left at the end by the cut is trimmed like any other.
      {fortySeven + " tail", fortySeven},
      {"../../etc", ".._.._etc"},
      {" . ", "???"},
      {"\n..\t", "???"},
      {"", "???"},
      {"\x01\x02", "???"},
      {"<&>\"", "<&>\""},
  };
  for (const auto& [text, expected] : cases) {
    const std::string name = CleanName(text);
    EXPECT_EQ(name, expected) << text;
    EXPECT_EQ(CleanName(name), name) << "applying the rule again changes nothing: " << text;
  }

  // Numbered names stay within 48 characters, so they too come back unchanged.
  EXPECT_EQ(NumberedName("Cam", 1), "Cam (1)");
  EXPECT_EQ(NumberedName(std::string(48, 'x'), 999), std::string(42, 'x') + " (999)");
  std::string wide;
  for (int i = 0; i < 48; ++i) wide += "\xc3\xa4";
  const std::string numbered = NumberedName(wide, 12);
  EXPECT_TRUE(IsValidName(numbered));
  EXPECT_EQ(CleanName(numbered), numbered);
  EXPECT_EQ(numbered.substr(numbered.size() - 5), " (12)");

  GroupRecord& nvr = add(root(), EntryKind::LocalNVR, "All Views");
  GroupRecord& group = add(nvr, EntryKind::Group, "Cams");
  EXPECT_EQ(UniqueChildName(group, "Cam"), "Cam");
  add(group, EntryKind::Device, "cam");
  add(group, EntryKind::Device, "CAM (1)");
  EXPECT_EQ(UniqueChildName(group, "Cam"), "Cam (2)");
  add(group, EntryKind::Device, std::string(48, 'x'));
  EXPECT_EQ(UniqueChildName(group, std::string(48, 'X')), std::string(44, 'X') + " (1)");
}

TEST_F(RecordTest, RenamingAGroupRecomputesThePathOfEveryEntryBelow) {
  GroupRecord& nvr = add(root(), EntryKind::LocalNVR, "All Views");
  GroupRecord& group = add(nvr, EntryKind::Group, "Cams");
  GroupRecord& server = add(group, EntryKind::ServerDevice, "srv");
  GroupRecord& input = add(server, EntryKind::ServerCamera, "in1");
  GroupRecord& cam = add(group, EntryKind::Device, "door");
  EXPECT_EQ(nvr.path, "");
  EXPECT_EQ(input.path, "Cams/srv/in1");
  RenameEntry(group, "Outside");
  EXPECT_EQ(group.path, "Outside");
  EXPECT_EQ(server.path, "Outside/srv");
  EXPECT_EQ(input.path, "Outside/srv/in1");
  EXPECT_EQ(cam.path, "Outside/door");
  RenameEntry(server, "gate");
  EXPECT_EQ(input.path, "Outside/gate/in1");
  // Removable-media entries keep the paths their scan gave them.
  GroupRecord& drive = add(root(), EntryKind::RemovableDrive, "USB");
  GroupRecord& folder = add(drive, EntryKind::RemovableFolder, "cam");
  folder.path = "/media/usb/Recordings/cam";
  RenameEntry(drive, "Stick");
  EXPECT_EQ(folder.path, "/media/usb/Recordings/cam");
}

// --- Item state and observer --------------------------------------------------

TEST_F(RecordTest, ItemStateFollowsErrorRecordingServerAndDisabledRules) {
  auto cam = CreateRecord(EntryKind::Device, "c");
  cam->enabled = true;
  EXPECT_EQ(EntryItemState(*cam, false).overlay, kOverlayNone);
  cam->recording = true;
  EXPECT_EQ(EntryItemState(*cam, false).overlay, kOverlayRecording);
  cam->errorShown = true;
  EXPECT_EQ(EntryItemState(*cam, false).overlay, kOverlayError);
  EXPECT_FALSE(EntryItemState(*cam, false).cut);
  cam->enabled = false;
  ItemState disabled = EntryItemState(*cam, false);
  EXPECT_TRUE(disabled.cut);
  EXPECT_EQ(disabled.overlay, kOverlayDisabled);

  auto nvr = CreateRecord(EntryKind::LocalNVR, "All Views");
  EXPECT_EQ(EntryItemState(*nvr, true).overlay, kOverlayServer);
  EXPECT_EQ(EntryItemState(*nvr, false).overlay, kOverlayNone);
  EXPECT_FALSE(EntryItemState(*nvr, true).cut);  // containers are never cut
  auto server = CreateRecord(EntryKind::ServerDevice, "s");
  EXPECT_FALSE(EntryItemState(*server, false).cut);
  EXPECT_EQ(EntryImageIndex(EntryKind::RemovableDrive), 3);
  EXPECT_EQ(EntryImageIndex(EntryKind::NASDevice), 16);
}

struct RecordingObserver : TreeObserver {
  std::vector<std::string> events;
  void beginInsert(GroupRecord&, int, GroupRecord&) override {}
  void endInsert(GroupRecord& p, int at, GroupRecord& r) override {
    events.push_back("inserted " + r.name + " at " + p.name + "/" + std::to_string(at));
  }
  void beginRemove(GroupRecord&, int, GroupRecord&) override {}
  void endRemove(GroupRecord&, int, GroupRecord& r) override { events.push_back("removed " + r.name); }
  void beginMove(GroupRecord&, GroupRecord&, int, GroupRecord&, int) override {}
  void endMove(GroupRecord&, GroupRecord&, int, GroupRecord&, int) override {}
  void beginReorder(GroupRecord&) override {}
  void endReorder(GroupRecord&) override {}
  void beginReset(GroupRecord&) override {}
  void endReset(GroupRecord&) override {}
  void changed(GroupRecord& r) override { events.push_back("changed " + r.name); }
};

TEST_F(RecordTest, ObserverMirrorsInsertRenameRemoveAndOverlay) {
  RecordingObserver observer;
  root();
  Installation watching = Installed<TreeObserver>::install(observer);
  ASSERT_TRUE(watching);
  InsertEntry(nullptr, CreateRecord(EntryKind::Group, "orphan"));  // no parent: nothing
  GroupRecord& group = add(root(), EntryKind::Group, "g");
  GroupRecord& cam = add(group, EntryKind::Device, "c");
  RenameEntry(cam, "d");
  RefreshItemState(cam);
  std::shared_ptr<GroupRecord> detached = RemoveEntry(cam);
  EXPECT_EQ(detached->parent, nullptr);
  EXPECT_TRUE(group.children.empty());
  EXPECT_EQ(observer.events,
            (std::vector<std::string>{"inserted g at <ROOT>/0", "inserted c at g/0", "changed d",
                                      "changed d", "removed d"}));
}

// --- Recording state and the shutdown walks -------------------------------------

class WalkTest : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    GroupRecord& nvr = add(root(), EntryKind::LocalNVR, "All Views");
    group = &add(nvr, EntryKind::Group, "Cams");
    cam = &add(*group, EntryKind::Device, "door");
    web = &add(*group, EntryKind::HTTPDevice, "weather");
    server = &add(*group, EntryKind::ServerDevice, "srv");
    input = &add(*server, EntryKind::ServerCamera, "in1");
    nas = &add(*group, EntryKind::NASDevice, "nas");
    upper_.onStartFetch = [this](GroupRecord& r) { calls.push_back("start " + r.path); };
    upper_.onStopFetch = [this](GroupRecord& r) { calls.push_back("stop " + r.path); };
    upper_.onClearRecordingMark = [this](GroupRecord& r) {
      calls.push_back("mark " + std::to_string(r.viewIndex));
    };
    upper_.onCloseRecordings = [this](GroupRecord& r) {
      // The recorder's part runs while the files are still open.
      calls.push_back("close " + r.path + (r.files.dataFile >= 0 ? " open" : ""));
    };
  }
  static int OpenNull() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }
  static bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

  GroupRecord* group = nullptr;
  GroupRecord* cam = nullptr;
  GroupRecord* web = nullptr;
  GroupRecord* server = nullptr;
  GroupRecord* input = nullptr;
  GroupRecord* nas = nullptr;
  std::vector<std::string> calls;
};

TEST_F(WalkTest, RecordingDevicesStartOnceWithoutViewSlot) {
  for (GroupRecord* r : {cam, input, nas}) {
    r->enabled = true;
    r->recording = true;
    r->viewIndex = 3;
    r->fetchIndex = 3;
  }
  ApplyRecordingState(velmora::test::TestTree(), &root());
  EXPECT_TRUE(cam->fetchActive);
  EXPECT_EQ(cam->viewIndex, -1);
  EXPECT_EQ(cam->fetchIndex, -1);
  EXPECT_TRUE(input->fetchActive);
  EXPECT_FALSE(nas->fetchActive);  // storage folders are not recorded
  EXPECT_TRUE(logHas("starting fetch Cams/door"));
  EXPECT_TRUE(logHas("starting fetch Cams/srv/in1"));
  // The web image neither records nor has a slot: its fetch is stopped (it is not active).
  EXPECT_EQ(calls, (std::vector<std::string>{"start Cams/door", "close Cams/weather",
                                             "start Cams/srv/in1"}));
  calls.clear();
  ApplyRecordingState(velmora::test::TestTree(), &root());  // already active: nothing starts twice
  EXPECT_EQ(calls, (std::vector<std::string>{"close Cams/weather"}));
}

TEST_F(WalkTest, StoppingRecordingStopsUnviewedFetchesAndClosesFiles) {
  cam->enabled = true;
  cam->recording = true;
  ApplyRecordingState(velmora::test::TestTree(), cam);
  velmora::test::TestSettings().recordEnable = false;
  cam->files.dataFile = OpenNull();
  cam->files.indexFile = OpenNull();
  cam->files.recordFileName = "Cams/door/24010112";
  int data = cam->files.dataFile;
  web->fetchActive = true;
  web->viewIndex = 5;
  calls.clear();
  ApplyRecordingState(velmora::test::TestTree(), group);
  EXPECT_FALSE(cam->fetchActive);
  EXPECT_TRUE(logHas("stopping fetch -1/Cams/door"));
  EXPECT_EQ(cam->files.dataFile, -1);
  EXPECT_EQ(cam->files.indexFile, -1);
  EXPECT_FALSE(IsOpen(data));
  EXPECT_TRUE(cam->files.recordFileName.empty());
  // A web image shown in a tile keeps its fetch; only the tile's mark is cleared.
  EXPECT_TRUE(web->fetchActive);
  EXPECT_EQ(calls, (std::vector<std::string>{"stop Cams/door", "close Cams/door open", "mark 5",
                                             "close Cams/weather", "close Cams/srv/in1"}));
}

TEST_F(WalkTest, CloseAllRecordingsClosesRecordableEntriesOnly) {
  for (GroupRecord* r : {cam, input}) {
    r->files.dataFile = OpenNull();
    r->files.indexFile = OpenNull();
  }
  nas->files.dataFile = OpenNull();
  int nasFile = nas->files.dataFile;
  CloseAllRecordings(&root());
  EXPECT_EQ(cam->files.dataFile, -1);
  EXPECT_EQ(input->files.indexFile, -1);
  EXPECT_TRUE(IsOpen(nasFile));  // not a recordable kind: untouched
  EXPECT_EQ(calls, (std::vector<std::string>{"close Cams/door open", "close Cams/weather",
                                             "close Cams/srv/in1 open"}));
}

TEST_F(WalkTest, StopAllFetchesStopsChildrenBeforeTheirParent) {
  for (GroupRecord* r : {cam, server, input, nas}) r->fetchActive = true;
  StopAllFetches(&root());
  EXPECT_EQ(calls, (std::vector<std::string>{"stop Cams/door", "stop Cams/srv/in1",
                                             "stop Cams/srv", "stop Cams/nas"}));
  for (GroupRecord* r : {cam, server, input, nas}) EXPECT_FALSE(r->fetchActive);
}

TEST_F(WalkTest, DestroyTreeLeavesRecordsHeldByCompletionsUsable) {
  std::shared_ptr<GroupRecord> inFlight = input->shared_from_this();
  input->live.streamBuffer.assign(4096, 0xAB);
  // A connection as the fetch engine makes one: the record holds it through its base.
  struct TestSession : LiveSession {};
  auto session = std::make_shared<TestSession>();
  std::weak_ptr<TestSession> sessionAlive = session;
  input->live.connection = std::move(session);
  input->files.dataFile = OpenNull();
  int data = input->files.dataFile;
  DestroyTree(&root());
  TestTree().root.reset();
  // The completion still holds a valid, detached record.
  EXPECT_EQ(inFlight->parent, nullptr);
  EXPECT_EQ(inFlight->name, "in1");
  EXPECT_TRUE(inFlight->live.streamBuffer.empty());
  EXPECT_EQ(inFlight->live.connection, nullptr);
  EXPECT_TRUE(sessionAlive.expired());
  {
    std::lock_guard<std::mutex> guard(inFlight->fetchLock);  // its locks still work
  }
  EXPECT_TRUE(IsOpen(data));
  inFlight.reset();  // the last holder closes what was left open
  EXPECT_FALSE(IsOpen(data));
}

}  // namespace
}  // namespace velmora::test
