// Reading the operator's policy file: what it accepts and the mistakes it refuses.
#include "http/client_policy_table.h"

#include <QTemporaryDir>
#include <QTest>
#include <fstream>

using namespace quill::relay;

namespace {

// An entry with builds 3 to 5 that the cases below vary. Each call parses a new object, so one
// case cannot affect another.
Json platformEntry() {
    return Json::parse(R"({"minimum_build":3,"minimum_version":"1.3","latest_build":5,"latest_version":"1.5",
                           "update_url":"https://example.test/get"})");
}

Json fileWith(const std::string& platform, const Json& entry) {
    Json file;
    file["platforms"][platform] = entry;
    return file;
}

} // namespace

// Qt Test runs the private slots as tests and takes the rows for refusesBadFiles from the slot
// with the _data suffix. Q_OBJECT in a .cpp file needs the .moc include at the end.
class ClientPolicyTableTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void refusesBadFiles_data() {
        QTest::addColumn<QString>("document");
        // Changes one field of the sample entry, so a refusal can be traced to that field.
        const auto with = [](const char* key, const Json& value) {
            auto entry = platformEntry();
            entry[key] = value;
            return QString::fromStdString(fileWith("linux", entry).dump());
        };
        // Like with, but the key is absent altogether rather than holding a bad value.
        const auto without = [](const char* key) {
            auto entry = platformEntry();
            entry.erase(key);
            return QString::fromStdString(fileWith("linux", entry).dump());
        };
        // The first rows break the outer structure, the later ones a single field of an entry.
        QTest::newRow("array") << "[]";
        QTest::newRow("no platforms") << "{}";
        QTest::newRow("empty platforms") << R"({"platforms":{}})";
        QTest::newRow("unknown platform")
            << QString::fromStdString(fileWith("amiga", platformEntry()).dump());
        QTest::newRow("entry not object") << R"({"platforms":{"linux":5}})";
        QTest::newRow("minimum build zero") << with("minimum_build", 0);
        // Whole in value but a floating-point number in type, and it is the type that must be
        // refused.
        QTest::newRow("minimum build fraction") << with("minimum_build", 3.0);
        QTest::newRow("latest build text") << with("latest_build", "5");
        // 2 is a valid build by itself but lies below the sample's minimum of 3.
        QTest::newRow("latest below minimum") << with("latest_build", 2);
        QTest::newRow("blank version") << with("minimum_version", " ");
        QTest::newRow("missing latest version") << without("latest_version");
        QTest::newRow("missing update url") << without("update_url");
        QTest::newRow("ftp update url") << with("update_url", "ftp://example.test/get");
        // Nothing stands between the second and third slash, so the scheme is right but the host
        // is empty.
        QTest::newRow("update url without host") << with("update_url", "https:///get");
        QTest::newRow("update url without scheme") << with("update_url", "example.test/get");
    }

    // Runs once per row. Every document is well-formed JSON, so the refusal has to come from the
    // policy rules.
    void refusesBadFiles() {
        QFETCH(QString, document);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 (void)ClientPolicyTable::fromJson(Json::parse(document.toStdString())));
    }

    void readsFileWithComments() {
        QTemporaryDir directory;
        const auto path = directory.filePath("policy.json").toStdString();
        // The stream is a temporary: it is flushed and closed at the end of this statement, so the
        // file is complete before fromFile reads it. The first line is a comment, which plain JSON
        // would not allow.
        std::ofstream(path) << "// served builds\n"
                            << fileWith("macos",
                                        [] {
                                            auto entry = platformEntry();
                                            // Upper case in scheme and host must be accepted, and
                                            // the comparison below expects the text back
                                            // unchanged.
                                            entry["update_url"] = "HTTPS://Example.test/get";
                                            return entry;
                                        }())
                                   .dump();
        const auto table = ClientPolicyTable::fromFile(path);
        // Build 4 lies between the minimum 3 and the latest 5: an update is offered but not
        // required.
        const auto decision = table.decide({"macos", "1.4", 4});
        QVERIFY(!decision.updateRequired);
        // Compares the serialized text, so the order of the keys counts as well as their values.
        QCOMPARE(QString::fromStdString(decision.policy.dump()),
                 R"({"status":"update_available","update_url":"HTTPS://Example.test/get","platform":"macos",)"
                 R"("minimum_build":3,"minimum_version":"1.3","latest_build":5,"latest_version":"1.5"})");
        // Build 2 is below the minimum 3, so here the update is required.
        QVERIFY(table.decide({"macos", "1.2", 2}).updateRequired);
        // The file lists macos alone; a platform without an entry is a request error, not a
        // default policy.
        QVERIFY_THROWS_EXCEPTION(RequestError, (void)table.decide({"linux", "1.4", 4}));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, (void)ClientPolicyTable::fromFile(path + ".missing"));
    }
};

// Runs the tests with a core application, so no display is needed.
QTEST_GUILESS_MAIN(ClientPolicyTableTest)
#include "client_policy_table_test.moc"
