// The enrolment with the portal: the request, the checks of the reply, the
// enrolment file, the texts of the root script and of the daemon's property
// list, and what a dismissed prompt leaves. RustDesk and its service are
// already there; the script runner keeps what it is given.

#include <nlohmann/json.hpp>
#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Config/AppConfig.hpp"
#include "Digest/FileHash.hpp"
#include "Foundation/Errors.hpp"
#include "Foundation/Text.hpp"
#include "InstallerTestSupport.hpp"
#include "Privileged/PrivilegedShell.hpp"
#include "RemoteSupport/RemoteSupportStore.hpp"
#include "Support/RemoteSupportFixtures.hpp"
#include "System/SystemSupport.hpp"

namespace orvenkast {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kEmptyReply = "LauncherError: Keswa devolvió una respuesta de enrolamiento vacía.";
constexpr std::string_view kCode = "12345678";

json::Value goodReply() {
    return {{"id", "dev-51c0"},
            {"password", "clave-enrol-8d2f"},
            {"deviceToken", "token-dispositivo-77aa"},
            {"idServer", "rd.velutra.test"},
            {"publicKey", "cGstZW5yb2wtdGVzdA=="},
            {"extra", "ignored"}};
}

// The secrets of an enrolment that no log and no script may hold.
std::vector<std::string> secretsOf(const json::Value& reply) {
    return {std::string(kCode), reply["password"], reply["deviceToken"], reply["publicKey"]};
}

// RustDesk installed and signed, its service there, the portal answering
// the enrolment with `answer`.
class Enrollment : public ::testing::Test {
protected:
    Enrollment() {
        rustDesk = std::make_unique<test::RustDeskInstall>(world.layout);
        test::writeFile(world.layout.rustDeskServicePlist, "<plist/>");
        answer({200, goodReply().dump(), "application/json"});
    }

    void answer(test::LoopbackServer::Answer reply) { world.portal.answer("POST", "remote-support/enroll", std::move(reply)); }
    std::string enrollURL() const { return world.portal.apiBaseURL().absoluteString() + "remote-support/enroll"; }
    std::vector<test::RecordedRequest> enrollRequests() const {
        std::vector<test::RecordedRequest> found;
        for (auto& request : world.portal.requests()) {
            if (request.path == test::PortalStandIn::fullPath("remote-support/enroll")) found.push_back(request);
        }
        return found;
    }
    // The lines every enrolment writes up to the portal's answer.
    std::vector<std::string> linesUpToTheAnswer(int status, std::size_t tokenLength = kCode.size()) const {
        return {"[ENROLL] Inicio. AppleSilicon=false; tokenLength=" + std::to_string(tokenLength) + ".",
                "[INSTALL] Instalacion existente 1.4.1.", "[COMMAND] --get-id termino con codigo 0; idLength=9.",
                "[API] remote-support/enroll HTTP=" + std::to_string(status) + "."};
    }

    test::InstallerWorld world;
    std::unique_ptr<test::RustDeskInstall> rustDesk;
};

TEST_F(Enrollment, ARepliesThatCannotBeUsedStopBeforeAnythingIsWritten) {
    struct Case {
        const char* name;
        std::string body;
        std::string error;
    };
    // The good reply with `key` set to `value`, or left out.
    const auto changed = [](const char* key, std::optional<json::Value> value) {
        json::Value reply = goodReply();
        if (value) {
            reply[key] = std::move(*value);
        } else {
            reply.erase(key);
        }
        return reply.dump();
    };
    const std::string notJSON = "LauncherError: La respuesta de " + enrollURL() + " no es JSON válido.";
    const std::string empty(kEmptyReply);
    const Case cases[] = {
        {"a JSON array", "[" + goodReply().dump() + "]", empty},
        {"an empty object", "{}", empty},
        {"a missing id", changed("id", std::nullopt), empty},
        {"a missing publicKey", changed("publicKey", std::nullopt), empty},
        {"a password as a number", changed("password", json::Value(1234)), empty},
        {"a null deviceToken", changed("deviceToken", json::Value(nullptr)), empty},
        {"an empty id", changed("id", ""), empty},
        {"an empty password", changed("password", ""), empty},
        {"an empty deviceToken", changed("deviceToken", ""), empty},
        {"a comma in idServer", changed("idServer", "rd.velutra.test,relay=evil.example"), empty},
        {"a comma in publicKey", changed("publicKey", "pk,relay=evil.example"), empty},
        {"a control character in publicKey", changed("publicKey", "pk\x1b[31m"), empty},
        {"a C1 control character in idServer", changed("idServer", "rd\xc2\x85velutra.test"), empty},
        {"a line feed in deviceToken", changed("deviceToken", "token\nX-Forged: 1"), empty},
        {"a carriage return in deviceToken", changed("deviceToken", "token\rx"), empty},
        {"a NUL in password", changed("password", std::string("ab\0cd", 5)), empty},
        {"a password beginning with -", changed("password", "-x"), empty},
        {"an empty body", "", notJSON},
        {"a number", "5", notJSON},
        {"text that is not JSON", "hola, soy el portal", notJSON},
        {"a JSON string", "\"clave-enrol-8d2f\"", notJSON},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(world.log->path());
        answer({200, c.body, "application/json"});
        test::StatusRecorder status;
        const std::string error = test::thrownError([&] { world.installer().enroll(kCode, status.callback()); });
        EXPECT_EQ(error, c.error);
        // The error comes after the HTTP line and before any prompt or file.
        EXPECT_EQ(world.logLines(), linesUpToTheAnswer(200));
        EXPECT_EQ(world.scripts(), std::vector<std::string>{});
        EXPECT_EQ(world.leftTemporaryFolders(), std::vector<fs::path>{});
        EXPECT_EQ(status.lines(), std::vector<std::string>{"Conectando soporte remoto con Velutra..."});
        // The reader's text never quotes the body.
        EXPECT_EQ(error.find("clave-enrol"), std::string::npos);
    }
}

TEST_F(Enrollment, AStatusOutsideTwoHundredsIsAnHTTPStatusErrorWithoutTheBody) {
    for (const int status : {500, 404, 403, 302}) {
        SCOPED_TRACE(status);
        fs::remove(world.log->path());
        answer({status, "{\"password\":\"secreto-del-portal\"}", "application/json"});
        EXPECT_EQ(test::thrownError([&] { world.installer().enroll(kCode, {}); }),
                  "HTTPStatusError: HTTP " + std::to_string(status) + " en " + enrollURL() +
                      ". Respuesta: sin detalle en la respuesta");
        EXPECT_EQ(world.logLines(), linesUpToTheAnswer(status));
        EXPECT_EQ(world.scripts(), std::vector<std::string>{});
    }
}

TEST_F(Enrollment, TheRequestCarriesTheCodeUnchangedAndTheLogsOnlyItsLength) {
    struct Case {
        const char* name;
        std::string code;
        bool rustDeskVersion;
    };
    const Case cases[] = {
        {"the dialog's eight digits", std::string(kCode), true},
        {"one character from the command line", "7", true},
        {"a long code from the command line", std::string(64, '9'), true},
        {"a code with blanks and accents", " código ñ ", true},
        {"RustDesk without a version", std::string(kCode), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        world.portal.server().clearRequests();
        fs::remove(world.log->path());
        if (!c.rustDeskVersion) {
            test::writeFile(world.layout.rustDeskApp / "Contents/Info.plist",
                            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict></dict></plist>\n");
        }
        world.settings.runAdministratorScript = world.fakeRunner([](std::string_view) { return ProcessResult{}; });

        world.installer().enroll(c.code, {});

        const auto requests = enrollRequests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "POST");
        EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
        EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
        const json::Value expected = {
            {"enrollmentToken", c.code},
            {"rustDeskId", std::string(test::kRustDeskId)},
            {"hostname", SystemSupport::computerName()},
            {"launcherVersion", AppConfig::appVersion()},
            {"rustDeskVersion", c.rustDeskVersion ? json::Value("1.4.1") : json::Value(nullptr)},
        };
        EXPECT_EQ(json::parse(requests[0].body), expected);
        const auto lines = world.logLines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(),
                  "[ENROLL] Inicio. AppleSilicon=false; tokenLength=" + std::to_string(text::characterCount(c.code)) + ".");
        for (const auto& line : lines) EXPECT_EQ(line.find(c.code), std::string::npos) << line;
    }
}

TEST_F(Enrollment, ASuccessfulEnrollmentHandsTheSecretsToRootOnlyInTheFile) {
    struct Seen {
        std::string content;
        int fileMode = 0;
        int folderMode = 0;
        std::string script;
    } seen;
    world.settings.runAdministratorScript = world.fakeRunner([&](std::string_view script) {
        // What root's script would copy, as it lies while the script runs.
        const auto folders = world.leftTemporaryFolders();
        EXPECT_EQ(folders.size(), 1u);
        if (!folders.empty()) {
            seen.content = test::readFile(folders[0] / "enrollment.json");
            seen.fileMode = test::fileMode(folders[0] / "enrollment.json");
            seen.folderMode = test::fileMode(folders[0]);
        }
        seen.script = std::string(script);
        return ProcessResult{0, std::string(400, 'o') + "\r" + "fin", ""};
    });
    test::StatusRecorder status;

    world.installer().enroll(kCode, status.callback());

    EXPECT_EQ(status.lines(), (std::vector<std::string>{
                                  "Conectando soporte remoto con Velutra...",
                                  "Aplicando la configuración de soporte remoto (se pedirá la contraseña de administrador)...",
                                  "Soporte remoto configurado. Autorice a RustDesk en Accesibilidad y Grabación de pantalla.",
                              }));
    // The enrolment file: 0600 in a 0700 folder, compact, the state as the
    // store encodes it (no lastSuccessfulContact, no results).
    EXPECT_EQ(seen.fileMode, 0600);
    EXPECT_EQ(seen.folderMode, 0700);
    const auto file = json::parse(seen.content);
    ASSERT_TRUE(file);
    EXPECT_EQ(seen.content, file->dump());
    const RemoteSupportState state{.deviceId = "dev-51c0",
                                   .deviceToken = "token-dispositivo-77aa",
                                   .rustDeskId = std::string(test::kRustDeskId),
                                   .status = "ACTIVE",
                                   .accessEnabled = true,
                                   .lastSuccessfulContact = std::nullopt,
                                   .results = {}};
    EXPECT_EQ(*file, (json::Value{{"state", *json::parse(RemoteSupportStore::encode(state))},
                                  {"idServer", "rd.velutra.test"},
                                  {"publicKey", "cGstZW5yb2wtdGVzdA=="},
                                  {"password", "clave-enrol-8d2f"}}));
    EXPECT_FALSE((*file)["state"].contains("lastSuccessfulContact"));
    EXPECT_EQ((*file)["state"]["results"], json::Value::object());

    // The script names the files and their digests, nothing secret.
    const auto scripts = world.scripts();
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_NE(scripts[0].find("echo \"" + FileHash::sha256(world.settings.bundleAgent) + "  $STAGE/agent\""),
              std::string::npos);
    EXPECT_NE(scripts[0].find("echo \"" + digestHex(DigestAlgorithm::sha256, seen.content) + "  $STAGE/enrollment.json\""),
              std::string::npos);
    for (const auto& secret : secretsOf(goodReply())) {
        for (const auto& script : scripts) EXPECT_EQ(script.find(secret), std::string::npos) << secret;
        EXPECT_EQ(test::filesHolding(world.root / "logs", secret), std::vector<fs::path>{}) << secret;
        EXPECT_EQ(test::filesHolding(test::scratchDirectory() / "home", secret), std::vector<fs::path>{}) << secret;
    }
    EXPECT_EQ(scripts[0].find("dev-51c0"), std::string::npos);

    auto expectedLines = linesUpToTheAnswer(200);
    expectedLines.push_back("[ENROLL] Script root terminado: " + std::string(300, 'o'));
    expectedLines.push_back("[ENROLL] Configuracion, estado y agente instalados.");
    EXPECT_EQ(world.logLines(), expectedLines);
    EXPECT_EQ(world.openedURLs(), (std::vector<std::string>{
                                      "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility",
                                      "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture",
                                  }));
    EXPECT_EQ(world.leftTemporaryFolders(), std::vector<fs::path>{});
}

TEST_F(Enrollment, ACancelledPromptLeavesNoAgentNoDaemonAndNoState) {
    ASSERT_EQ(::setenv("ORVENKAST_ADMIN_STANDIN", "cancel", 1), 0);
    const std::string error = test::thrownError([&] { world.installer().enroll(kCode, {}); });
    ::unsetenv("ORVENKAST_ADMIN_STANDIN");

    EXPECT_EQ(error, "Cancelled: La operación fue cancelada por el usuario.");
    EXPECT_FALSE(fs::exists(world.layout.agentExecutable));
    EXPECT_FALSE(fs::exists(world.layout.daemonPlist));
    EXPECT_FALSE(fs::exists(world.layout.secretState));
    EXPECT_FALSE(fs::exists(world.layout.publicStatus));
    EXPECT_EQ(world.leftTemporaryFolders(), std::vector<fs::path>{});
    EXPECT_EQ(world.logLines().back(), "[ROOT] Cancelled: La operación fue cancelada por el usuario.");
    EXPECT_EQ(world.openedURLs(), std::vector<std::string>{});
    EXPECT_FALSE(RustDeskInstaller::isConfigured(world.settings));
}

TEST_F(Enrollment, AFailingScriptIsLoggedUnderRootAndPassedOn) {
    world.settings.runAdministratorScript = world.fakeRunner([](std::string_view) -> ProcessResult {
        throw LauncherError("execution error: shasum: WARNING: 1 computed checksum did NOT match (1)");
    });
    EXPECT_EQ(test::thrownError([&] { world.installer().enroll(kCode, {}); }),
              "LauncherError: execution error: shasum: WARNING: 1 computed checksum did NOT match (1)");
    EXPECT_EQ(world.logLines().back(),
              "[ROOT] LauncherError: execution error: shasum: WARNING: 1 computed checksum did NOT match (1)");
    EXPECT_EQ(world.leftTemporaryFolders(), std::vector<fs::path>{});
    EXPECT_EQ(world.openedURLs(), std::vector<std::string>{});
}

TEST_F(Enrollment, AMissingAgentInTheBundleStopsBeforeTheFile) {
    world.settings.runAdministratorScript = world.fakeRunner([](std::string_view) { return ProcessResult{}; });
    for (const fs::path& agent : {fs::path(), world.root / "Orvenkast ERP.app/Contents/MacOS/orvenkast-remote-agent"}) {
        SCOPED_TRACE(agent);
        world.settings.bundleAgent = agent;
        EXPECT_EQ(test::thrownError([&] { world.installer().enroll(kCode, {}); }),
                  "LauncherError: Falta el agente de soporte remoto en el launcher.");
        EXPECT_EQ(world.scripts(), std::vector<std::string>{});
        EXPECT_EQ(world.leftTemporaryFolders(), std::vector<fs::path>{});
    }
}

RustDeskInstaller::EnrollmentFiles bundleFiles(const fs::path& bundle) {
    return {.agent = bundle / "Contents/MacOS/orvenkast-remote-agent",
            .agentSHA256 = std::string(64, 'a'),
            .enrollmentFile = "/private/var/folders/x/T/orvenkast-1F2E/enrollment.json",
            .enrollmentFileSHA256 = std::string(64, 'b'),
            .agentTools = {}};
}

std::string macOSPlist() {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n"
           "<dict>\n"
           "    <key>Label</key><string>com.velutra.orvenkast.remote-support</string>\n"
           "    <key>ProgramArguments</key>\n"
           "    <array><string>/Library/Application Support/Velutra/RemoteSupport/orvenkast-remote-agent</string>"
           "<string>--run</string></array>\n"
           "    <key>RunAtLoad</key><true/>\n"
           "    <key>KeepAlive</key><dict><key>SuccessfulExit</key><false/></dict>\n"
           "    <key>ThrottleInterval</key><integer>60</integer>\n"
           "    <key>StandardOutPath</key><string>/Library/Logs/Velutra/orvenkast-remote-agent.log</string>\n"
           "    <key>StandardErrorPath</key><string>/Library/Logs/Velutra/orvenkast-remote-agent.log</string>\n"
           "</dict>\n"
           "</plist>";
}

// An installer for the texts only: the real layout, a given tool table.
RustDeskInstaller textInstaller(ToolTable tools) {
    RustDeskInstaller::Settings settings{
        .layout = RemoteSupportPaths::builtIn(),
        .tools = std::move(tools),
        .rustDeskArm64URL = URL::fromTrusted("http://127.0.0.1:1/arm64.dmg"),
        .rustDeskArm64SHA256 = {},
        .rustDeskX64URL = URL::fromTrusted("http://127.0.0.1:1/x64.dmg"),
        .rustDeskX64SHA256 = {},
        .isAppleSilicon = false,
        .temporaryParent = {},
        .portal = KeswaAPI({.baseURL = URL::fromTrusted("http://127.0.0.1:1/api/")}),
        .bundleAgent = {},
        .runAdministratorScript = {},
        .openApplication = {},
        .openURL = {},
        .clock = nullptr,
        .log = nullptr,
    };
    return RustDeskInstaller(std::move(settings));
}

RustDeskInstaller macOSInstaller() { return textInstaller(ToolTable::macOS()); }

TEST(EnrollmentTexts, TheScriptWithTheMacOSTable) {
    const auto installer = macOSInstaller();
    const std::string script = installer.enrollmentScript(bundleFiles("/Volumes/Disco 'B'/Orvenkast ERP.app"));
    const std::string plist = "'/Library/LaunchDaemons/com.velutra.orvenkast.remote-support.plist'";
    const std::string agent = "'/Library/Application Support/Velutra/RemoteSupport/orvenkast-remote-agent'";
    EXPECT_EQ(script,
              "STAGE=\"$(mktemp -d /tmp/orvenkast-enroll.XXXXXX)\"\n"
              "trap 'rm -rf \"$STAGE\"' EXIT\n"
              "cp '/Volumes/Disco '\\''B'\\''/Orvenkast ERP.app/Contents/MacOS/orvenkast-remote-agent' \"$STAGE/agent\"\n"
              "cp '/private/var/folders/x/T/orvenkast-1F2E/enrollment.json' \"$STAGE/enrollment.json\"\n"
              "echo \"" + std::string(64, 'a') + "  $STAGE/agent\" | /usr/bin/shasum -a 256 -c -s\n"
              "echo \"" + std::string(64, 'b') + "  $STAGE/enrollment.json\" | /usr/bin/shasum -a 256 -c -s\n"
              "/usr/bin/codesign --verify --deep --strict -R='anchor apple generic and certificate "
              "leaf[subject.OU] = \"DEVTEAM000\"' '/Applications/RustDesk.app'\n"
              "chown -R root:wheel '/Applications/RustDesk.app'\n"
              "chmod -R go-w '/Applications/RustDesk.app'\n"
              "install -d -o root -g wheel -m 755 '/Library/Application Support/Velutra/RemoteSupport'\n"
              "install -d -o root -g wheel -m 755 '/Library/Logs/Velutra'\n"
              "/bin/launchctl bootout system/com.velutra.orvenkast.remote-support 2>/dev/null || true\n"
              "install -o root -g wheel -m 755 \"$STAGE/agent\" " + agent + "\n" +
              agent + " --enroll \"$STAGE/enrollment.json\"\n"
              "cat > " + plist + " <<'PLIST'\n" +
              macOSPlist() + "\n"
              "PLIST\n"
              "chown root:wheel " + plist + "\n"
              "chmod 644 " + plist + "\n"
              "/bin/launchctl bootstrap system " + plist);
    EXPECT_EQ(installer.daemonPlist(), macOSPlist());
}

TEST(EnrollmentTexts, WithTheStandInsTheAgentGetsItsToolsBesideItBeforeItsEnrollment) {
    const auto installer = textInstaller(test::standInTools());
    auto files = bundleFiles(test::appBundle());
    files.agentTools = {{.name = "launchctl", .source = test::standInProgram("launchctl"), .sha256 = std::string(64, 'c')},
                        {.name = "codesign", .source = test::standInProgram("codesign"), .sha256 = std::string(64, 'd')}};
    const auto lines = test::lines(installer.enrollmentScript(files));
    const auto at = [&lines](const std::string& line) {
        const auto found = std::find(lines.begin(), lines.end(), line);
        EXPECT_NE(found, lines.end()) << line;
        return found - lines.begin();
    };
    const std::string launchctl = PrivilegedShell::shellQuote(test::standInProgram("launchctl").string());
    const std::string standIns = "'/Library/Application Support/Velutra/RemoteSupport/StandIns'";
    const auto staged = at("cp " + launchctl + " \"$STAGE/launchctl\"");
    const auto checked = at("echo \"" + std::string(64, 'c') + "  $STAGE/launchctl\" | /usr/bin/shasum -a 256 -c -s");
    const auto bootout = at(launchctl + " bootout system/com.velutra.orvenkast.remote-support 2>/dev/null || true");
    const auto agent = at("install -o root -g root -m 755 \"$STAGE/agent\" "
                          "'/Library/Application Support/Velutra/RemoteSupport/orvenkast-remote-agent'");
    const auto folder = at("install -d -o root -g root -m 755 " + standIns);
    const auto tool = at("install -o root -g root -m 755 \"$STAGE/codesign\" "
                         "'/Library/Application Support/Velutra/RemoteSupport/StandIns/codesign'");
    const auto enroll = at("'/Library/Application Support/Velutra/RemoteSupport/orvenkast-remote-agent' --enroll "
                           "\"$STAGE/enrollment.json\"");
    EXPECT_LT(staged, checked);
    EXPECT_LT(checked, bootout);
    EXPECT_LT(bootout, agent);
    EXPECT_LT(agent, folder);
    EXPECT_LT(folder, tool);
    EXPECT_LT(tool, enroll);
    EXPECT_EQ(lines.back(), launchctl + " bootstrap system '/Library/LaunchDaemons/com.velutra.orvenkast.remote-support.plist'");
}

// The value at `key` of a dictionary node.
plist_t member(plist_t dictionary, const char* key) { return plist_dict_get_item(dictionary, key); }

std::string stringOf(plist_t node) {
    if (plist_get_node_type(node) != PLIST_STRING) return "<not a string>";
    char* value = nullptr;
    plist_get_string_val(node, &value);
    std::string text = value ? value : "";
    std::free(value);
    return text;
}

TEST(EnrollmentTexts, ThePropertyListReadsAsLaunchdReadsIt) {
    const std::string text = macOSInstaller().daemonPlist();
    EXPECT_FALSE(text.ends_with("\n"));
    plist_t root = nullptr;
    plist_from_xml(text.data(), static_cast<uint32_t>(text.size()), &root);
    ASSERT_NE(root, nullptr);
    std::unique_ptr<void, void (*)(plist_t)> guard(root, plist_free);
    ASSERT_EQ(plist_get_node_type(root), PLIST_DICT);
    EXPECT_EQ(plist_dict_get_size(root), 7u);

    EXPECT_EQ(stringOf(member(root, "Label")), "com.velutra.orvenkast.remote-support");
    plist_t arguments = member(root, "ProgramArguments");
    ASSERT_EQ(plist_get_node_type(arguments), PLIST_ARRAY);
    ASSERT_EQ(plist_array_get_size(arguments), 2u);
    EXPECT_EQ(stringOf(plist_array_get_item(arguments, 0)),
              "/Library/Application Support/Velutra/RemoteSupport/orvenkast-remote-agent");
    EXPECT_EQ(stringOf(plist_array_get_item(arguments, 1)), "--run");
    uint8_t flag = 0;
    ASSERT_EQ(plist_get_node_type(member(root, "RunAtLoad")), PLIST_BOOLEAN);
    plist_get_bool_val(member(root, "RunAtLoad"), &flag);
    EXPECT_EQ(flag, 1);
    plist_t keepAlive = member(root, "KeepAlive");
    ASSERT_EQ(plist_get_node_type(keepAlive), PLIST_DICT);
    EXPECT_EQ(plist_dict_get_size(keepAlive), 1u);
    ASSERT_EQ(plist_get_node_type(member(keepAlive, "SuccessfulExit")), PLIST_BOOLEAN);
    flag = 1;
    plist_get_bool_val(member(keepAlive, "SuccessfulExit"), &flag);
    EXPECT_EQ(flag, 0);
    uint64_t interval = 0;
    ASSERT_EQ(plist_get_node_type(member(root, "ThrottleInterval")), PLIST_UINT);
    plist_get_uint_val(member(root, "ThrottleInterval"), &interval);
    EXPECT_EQ(interval, 60u);
    EXPECT_EQ(stringOf(member(root, "StandardOutPath")), "/Library/Logs/Velutra/orvenkast-remote-agent.log");
    EXPECT_EQ(stringOf(member(root, "StandardErrorPath")), "/Library/Logs/Velutra/orvenkast-remote-agent.log");
}

}  // namespace
}  // namespace orvenkast
