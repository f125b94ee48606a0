// The web form under /app/: files from memory with their types, caching, compressed copies and security
// headers; hostile paths never reach a file outside the tree; SIGHUP reads the tree again.
#include "relay_process.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sys/stat.h>

namespace {

// Compared as one whole string with the header of the answers, 304s included, so a change in the
// order or spacing of the relay's policy fails too. The literals are joined without a separator,
// hence the space at the end of each piece.
constexpr auto contentSecurityPolicy =
    "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self'; img-src 'self' data: blob:; "
    "media-src 'self' blob: mediastream:; connect-src 'self'; worker-src 'self'; manifest-src 'self'; "
    "object-src 'none'; base-uri 'none'; frame-ancestors 'none'; form-action 'none'";
// answers() searches the body of each reply for this text, so no file in the tree may contain it.
constexpr auto secret = "TOP SECRET, outside the web root";
// 31536000 seconds are 365 days. Expected for names under assets/; the other served files are
// expected with no-cache.
constexpr auto immutable = "public, max-age=31536000, immutable";

// The parsed reply of one request. The default-made value comes back when TLS fails or the head is
// incomplete, so a broken connection shows up as status 0 in the caller's comparison.
struct Answer {
    int status = 0;                       // 0: no answer (the connection closed)
    // A name sent twice keeps its last value. Looking up an absent name gives an empty array,
    // which is how the tests check that a header was not sent.
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
};

/// One request written byte for byte as given (no client library tidies the path), on its own connection.
Answer rawRequest(const RelayProcess& relay, const QByteArray& method, const QByteArray& target,
                  const QByteArray& headers = {}) {
    QSslSocket socket;
    socket.setSslConfiguration(RelayProcess::tlsConfiguration());
    socket.connectToHostEncrypted(QStringLiteral("localhost"), relay.port());
    Answer answer;
    // Ten seconds at most; a failure is not reported here but seen by the caller as status 0.
    if (!socket.waitForEncrypted(10000)) {
        return answer;
    }
    // "Connection: close" lets the end of the connection mark the end of the body, so no length
    // has to be parsed. The extra headers must each end in CRLF, because the blank line is
    // appended directly after them.
    socket.write(method + ' ' + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n" + headers +
                 "\r\n");
    QByteArray received;
    (void)QTest::qWaitFor(
        [&] {
            // Draining on each poll takes a body of several megabytes in pieces. The wait's result
            // is dropped: after a timeout, whatever has arrived is parsed as it stands.
            received += socket.readAll();
            return socket.state() != QAbstractSocket::ConnectedState;
        },
        20000);
    // Picks up what was still buffered when the state changed.
    received += socket.readAll();
    // The first blank line ends the head; later ones belong to the body.
    const auto end = received.indexOf("\r\n\r\n");
    if (end < 0) {
        return answer;
    }
    const auto lines = received.left(end).split('\n');
    // "HTTP/1.1 200 OK" gives "200" at index 1. value() returns an empty array for a line with
    // fewer words, which toInt() turns into 0.
    answer.status = lines.front().split(' ').value(1).toInt();
    for (const auto& line : lines.mid(1)) {
        // Only the first colon separates, so a value with colons of its own, such as "img-src
        // 'self' data: blob:", stays whole. trimmed() also drops the CR that splitting at LF
        // leaves behind.
        const auto colon = line.indexOf(':');
        answer.headers.insert(line.left(colon).toLower(), line.mid(colon + 1).trimmed());
    }
    answer.body = received.mid(end + 4);
    return answer;
}

// Creates missing parent folders first. The result of mkpath() can be ignored, since open() fails
// without the folder. True only if the whole content was accepted.
bool writeFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// The fixed seed gives the same bytes on each run, so a failure can be repeated; varied bytes make
// lost or swapped blocks visible, which a constant filling would hide.
QByteArray randomBytes(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(7);
    for (auto& byte : bytes) {
        // The upper bound is exclusive: values run from 0 to 255.
        byte = char(generator.bounded(256));
    }
    return bytes;
}

} // namespace

// One relay serves one tree for nearly all tests. Qt Test runs the slots in the order of their
// declaration, and sighupReadsTheTreeAgain() rewrites index.html without updating m_files, so
// tests that compare the index with m_files must stand before it.
class RelayWebTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_parent; // web/ and, beside it, the file nothing may reach
    QString m_root;
    QMap<QString, QByteArray> m_files; // what the tree holds, by name under the root
    // Built in initTestCase(), because its arguments need the path of the finished tree.
    std::unique_ptr<RelayProcess> m_relay;

    // Sends SIGHUP and waits until the log holds one more of the given event. The count is taken
    // before the signal: counted afterwards, a quick reload would already be included and the wait
    // would run out. False after ten seconds.
    bool reload(const QByteArray& event) {
        const auto before = m_relay->eventCount(event);
        m_relay->sendSignal(SIGHUP);
        return QTest::qWaitFor([&] { return m_relay->eventCount(event) > before; }, 10000);
    }

private Q_SLOTS:
    void initTestCase() {
        m_root = m_parent.filePath("web");
        // The .br and .gz contents are plain words, not compressed data. The relay is expected to
        // pass copies on unchanged, so the body tells which file it chose. The script has both
        // copies, the style only gzip, and orphan.js.gz has no original.
        m_files = {
            {"index.html", "<!doctype html><title>Quillpost</title>first"},
            {"index.html.br", "brotli index"},
            {"index.html.gz", "gzip index"},
            {"assets/app-1a2b3c.js", "console.log('app');"},
            {"assets/app-1a2b3c.js.br", "brotli app"},
            {"assets/app-1a2b3c.js.gz", "gzip app"},
            {"assets/style-4d5e6f.css", "body{margin:0}"},
            {"assets/style-4d5e6f.css.gz", "gzip style"},
            // Larger than many TLS records and than the socket's buffers.
            {"assets/reader-7a8b9c.wasm", randomBytes(3 << 20)},
            {"manifest.webmanifest", R"({"name":"Quillpost"})"},
            {"icon.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>"},
            {"icon-192.png", "\x89PNG fake"},
            {"version.json", R"({"build":1})"},
            {".hidden", "hidden"},
            {"orphan.js.gz", "gzip of nothing"},
        };
        for (auto it = m_files.cbegin(); it != m_files.cend(); ++it) {
            QVERIFY(writeFile(m_root + '/' + it.key(), it.value()));
        }
        // One level above the root, exactly where "/app/../secret.txt" would lead if the path were
        // simply appended to the root.
        QVERIFY(writeFile(m_parent.filePath("secret.txt"), secret));
        QVERIFY(QFile::link(m_parent.filePath("secret.txt"), m_root + "/outside-link"));
        // A relative target is resolved from the folder the link is in, so this one stays inside
        // the root, as does the folder link below.
        QVERIFY(QFile::link("assets/app-1a2b3c.js", m_root + "/inside-link.js"));
        QVERIFY(QFile::link("assets", m_root + "/folder-link"));
        // Points from assets/ back to the root, so a walk that followed folder links would go
        // round through assets/loop/assets/loop without end.
        QVERIFY(QFile::link("..", m_root + "/assets/loop"));
        // An ordinary blocking open of a FIFO for reading waits for a writer, and none comes here;
        // a relay that opened it while loading would hang.
        QCOMPARE(::mkfifo(QFile::encodeName(m_root + "/fifo").constData(), 0600), 0);
        // Started only once the tree is complete: files are served from memory, so later additions
        // would stay unseen until a SIGHUP.
        m_relay = std::make_unique<RelayProcess>(QStringList{"--web-root", m_root});
        QVERIFY2(m_relay->start(), qPrintable(m_relay->errorText()));
    }

    void cleanupTestCase() { QVERIFY2(m_relay->stop(), m_relay->log().right(3000).constData()); }

    void answers_data() {
        // Each row must stream its values in this order and with exactly these types. A bare
        // string literal is streamed as QString, which suits only the file column; the others need
        // an explicit QByteArray.
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("headers");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>(
            "file"); // whose bytes the body is ("name.br" for a copy); empty: none checked
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("cacheControl");
        QTest::addColumn<QByteArray>("contentEncoding");
        const QByteArray html = "text/html; charset=utf-8";
        const QByteArray js = "text/javascript; charset=utf-8";
        const QByteArray text = "text/plain; charset=utf-8";
        const QByteArray get = "GET";
        // Serves both as "no extra request headers" and as "this answer header is absent".
        const QByteArray none;
        // Used for paths that have compressed copies, to ask for the plain file explicitly.
        const QByteArray identity = "Accept-Encoding: identity\r\n";

        // Files, their types and caching.
        QTest::newRow("root is index.html") << get << QByteArray("/app/") << identity << 200 << "index.html"
                                            << html << QByteArray("no-cache") << none;
        // The query plays no part in choosing the file.
        QTest::newRow("pairing link") << get << QByteArray("/app/?to=ABCDEFGH") << identity << 200
                                      << "index.html" << html << QByteArray("no-cache") << none;
        QTest::newRow("index by name") << get << QByteArray("/app/index.html") << identity << 200
                                       << "index.html" << html << QByteArray("no-cache") << none;
        QTest::newRow("hashed script") << get << QByteArray("/app/assets/app-1a2b3c.js") << identity << 200
                                       << "assets/app-1a2b3c.js" << js << QByteArray(immutable) << none;
        // A gzip copy exists, but without an Accept-Encoding header the plain file is expected.
        QTest::newRow("style") << get << QByteArray("/app/assets/style-4d5e6f.css") << none << 200
                               << "assets/style-4d5e6f.css" << QByteArray("text/css; charset=utf-8")
                               << QByteArray(immutable) << none;
        QTest::newRow("large wasm") << get << QByteArray("/app/assets/reader-7a8b9c.wasm") << none << 200
                                    << "assets/reader-7a8b9c.wasm" << QByteArray("application/wasm")
                                    << QByteArray(immutable) << none;
        QTest::newRow("manifest") << get << QByteArray("/app/manifest.webmanifest") << none << 200
                                  << "manifest.webmanifest" << QByteArray("application/manifest+json")
                                  << QByteArray("no-cache") << none;
        QTest::newRow("svg") << get << QByteArray("/app/icon.svg") << none << 200 << "icon.svg"
                             << QByteArray("image/svg+xml") << QByteArray("no-cache") << none;
        QTest::newRow("png") << get << QByteArray("/app/icon-192.png") << none << 200 << "icon-192.png"
                             << QByteArray("image/png") << QByteArray("no-cache") << none;
        QTest::newRow("json") << get << QByteArray("/app/version.json") << none << 200 << "version.json"
                              << QByteArray("application/json") << QByteArray("no-cache") << none;
        // The bytes come from assets/, yet no-cache is expected: caching follows the requested
        // path, not the target of the link.
        QTest::newRow("link inside the root")
            << get << QByteArray("/app/inside-link.js") << identity << 200 << "assets/app-1a2b3c.js" << js
            << QByteArray("no-cache") << none;
        // %2d is a hyphen, so the name has to be decoded before it is looked up.
        QTest::newRow("percent-encoded name")
            << get << QByteArray("/app/assets/app%2d1a2b3c.js") << identity << 200 << "assets/app-1a2b3c.js"
            << js << QByteArray(immutable) << none;

        // The compressed copies the build wrote.
        const auto encoded = [&](const char* name, const char* acceptEncoding, const char* file,
                                 const char* coding) {
            // All these rows ask for the same script; only the offer, the file expected and its
            // coding differ. The content type stays that of the script even when a copy is sent.
            QTest::newRow(name) << get << QByteArray("/app/assets/app-1a2b3c.js")
                                << QByteArray("Accept-Encoding: ") + acceptEncoding + "\r\n"
                                << 200 << file << js << QByteArray(immutable) << QByteArray(coding);
        };
        // Both copies are acceptable with equal weight, and brotli wins. No copies exist for the
        // other codings listed.
        encoded("browser's list", "gzip, deflate, br, zstd", "assets/app-1a2b3c.js.br", "br");
        encoded("gzip only", "gzip", "assets/app-1a2b3c.js.gz", "gzip");
        // A weight of zero forbids a coding, even though its copy exists.
        encoded("brotli refused", "br;q=0, gzip", "assets/app-1a2b3c.js.gz", "gzip");
        // The client's weights come before the relay's own preference: 0.8 for gzip beats 0.5 for
        // brotli.
        encoded("gzip preferred", "br;q=0.5, gzip;q=0.8", "assets/app-1a2b3c.js.gz", "gzip");
        encoded("any", "*", "assets/app-1a2b3c.js.br", "br");
        encoded("both refused", "gzip;q=0, br;q=0.000", "assets/app-1a2b3c.js", "");
        // A weight that is not a number makes the offer unusable; it does not count as 1.
        encoded("q unreadable", "br;q=high", "assets/app-1a2b3c.js", "");
        // A coding without a weight counts as 1, so identity beats gzip at 0.5.
        encoded("identity ranked above", "gzip;q=0.5, identity", "assets/app-1a2b3c.js", "");
        encoded("case and spaces", "BR ; Q=1", "assets/app-1a2b3c.js.br", "br");
        // Brotli is offered first but has no copy here, so the choice has to move on to gzip, not
        // fall back to the plain file.
        QTest::newRow("only a gzip copy")
            << get << QByteArray("/app/assets/style-4d5e6f.css")
            << QByteArray("Accept-Encoding: br, gzip\r\n") << 200 << "assets/style-4d5e6f.css.gz"
            << QByteArray("text/css; charset=utf-8") << QByteArray(immutable) << QByteArray("gzip");

        // Redirects and methods.
        QTest::newRow("no slash") << get << QByteArray("/app") << none << 301 << "" << text
                                  << QByteArray("no-cache") << none;
        QTest::newRow("no slash, pairing link") << get << QByteArray("/app?to=ABCDEFGH") << none << 301 << ""
                                                << text << QByteArray("no-cache") << none;
        QTest::newRow("POST") << QByteArray("POST") << QByteArray("/app/")
                              << QByteArray("Content-Length: 0\r\n") << 405 << "" << text
                              << QByteArray("no-cache") << none;
        QTest::newRow("DELETE") << QByteArray("DELETE") << QByteArray("/app/index.html") << none << 405 << ""
                                << text << QByteArray("no-cache") << none;

        // Hostile paths: refused or not found, never a file outside the tree or another route.
        const auto refused = [&](const char* name, const QByteArray& target, int status) {
            // The empty file column skips the comparison of the body, but answers() still checks
            // the security headers and looks for the secret.
            QTest::newRow(name) << get << target << none << status << "" << text << QByteArray("no-cache")
                                << none;
        };
        // From here, 400 stands for a target refused for its form, 404 for an acceptable one that
        // names nothing served.
        refused("unknown file", "/app/missing.js", 404);
        refused("traversal", "/app/../secret.txt", 400);
        refused("traversal deeper", "/app/assets/../../secret.txt", 400);
        refused("traversal encoded", "/app/%2e%2e/secret.txt", 400);
        // Decoding once gives the literal name "%2e%2e", which does not exist. A second decoding
        // would turn it into "..", so 404 shows that there is none.
        refused("traversal encoded twice", "/app/%252e%252e/secret.txt", 404);
        refused("dot segment", "/app/./index.html", 400);
        // Resolving the dots would leave /app/ and arrive at another route, so the target must be
        // refused before it is normalised.
        refused("into the API", "/app/../api/v1/client-policy?platform=linux&version=1&build=1", 400);
        // Decoded, this would name an existing file; a separator must still not come out of an
        // escape.
        refused("encoded slash", "/app/assets%2fapp-1a2b3c.js", 400);
        refused("encoded slash, lower case", "/app/..%2f..%2fsecret.txt", 400);
        refused("encoded backslash", "/app/..%5Csecret.txt", 400);
        refused("backslash", "/app/..\\secret.txt", 400);
        // Code that stops at the NUL would see index.html, while code that looks at the suffix
        // would see a PNG.
        refused("NUL", "/app/index.html%00.png", 400);
        // Decoded and copied into a header, this would start a Set-Cookie line of its own.
        refused("line break", "/app/x%0d%0aSet-Cookie:%20a=b", 400);
        refused("bad escape", "/app/%zz", 400);
        refused("overlong name", "/app/" + QByteArray(300, 'a'), 400);
        // Replacing each "aa" with "a/" leaves 1200 characters in 600 one-letter segments, so no
        // single name is too long and only the path as a whole can be the reason.
        refused("overlong path", "/app/" + QByteArray(1200, 'a').replace("aa", "a/"), 400);
        refused("empty segment", "/app//index.html", 404);
        refused("folder", "/app/assets", 404);
        refused("folder with slash", "/app/assets/", 404);
        refused("link out of the root", "/app/outside-link", 404);
        // Links to files inside the root are served, but a link to a folder is not followed,
        // although the file behind it exists.
        refused("link to a folder", "/app/folder-link/app-1a2b3c.js", 404);
        refused("link looping", "/app/assets/loop/index.html", 404);
        refused("FIFO", "/app/fifo", 404);
        refused("hidden file", "/app/.hidden", 404);
        // Copies are reached only through Accept-Encoding, never under their own names, whether or
        // not the original exists.
        refused("compressed copy by name", "/app/index.html.gz", 404);
        refused("orphaned copy", "/app/orphan.js.gz", 404);
        // After "/app/" there remains "/etc/passwd", which would replace the root if it were
        // joined as an absolute path.
        refused("absolute path", "/app//etc/passwd", 404);
    }

    void answers() {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, headers);
        QFETCH(int, status);
        QFETCH(QString, file);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, cacheControl);
        QFETCH(QByteArray, contentEncoding);
        const auto answer = rawRequest(*m_relay, method, target, headers);
        QCOMPARE(answer.status, status);
        QCOMPARE(answer.headers.value("content-type"), contentType);
        QCOMPARE(answer.headers.value("cache-control"), cacheControl);
        QCOMPARE(answer.headers.value("content-encoding"), contentEncoding);
        // Checked for each row, so refusals, redirects and 405s must carry the same security
        // headers as files.
        QCOMPARE(answer.headers.value("content-security-policy"), contentSecurityPolicy);
        QCOMPARE(answer.headers.value("x-content-type-options"), "nosniff");
        QCOMPARE(answer.headers.value("referrer-policy"), "no-referrer");
        QCOMPARE(answer.headers.value("permissions-policy"), "camera=(self)");
        QVERIFY(!answer.body.contains(secret));
        if (!file.isEmpty()) {
            // Guards the next line: operator[] would insert an empty array for a mistyped name,
            // and an empty body would then pass.
            QVERIFY(m_files.contains(file));
            QVERIFY2(answer.body == m_files[file], answer.body.left(100).constData());
            // Expected even for files without copies, such as icon.svg.
            QCOMPARE(answer.headers.value("vary"), "Accept-Encoding");
            QVERIFY(answer.headers.value("etag").startsWith('"'));
        }
        if (status == 301) {
            // mid(4) drops "/app" and keeps the rest: "/app?to=ABCDEFGH" must lead to
            // "/app/?to=ABCDEFGH", so the pairing code survives the redirect.
            QCOMPARE(answer.headers.value("location"), "/app/" + target.mid(4));
        }
        if (status == 405) {
            QCOMPARE(answer.headers.value("allow"), "GET, HEAD");
        }
    }

    // The length announced is that of the whole file, 3145728 bytes, while nothing follows the
    // head. rawRequest() reads until the connection closes, so stray body bytes would be noticed.
    void headAnswersAsGetWithoutBody() {
        const auto head = rawRequest(*m_relay, "HEAD", "/app/assets/reader-7a8b9c.wasm");
        QCOMPARE(head.status, 200);
        QCOMPARE(head.headers.value("content-length").toLongLong(),
                 m_files["assets/reader-7a8b9c.wasm"].size());
        QCOMPARE(head.headers.value("content-type"), "application/wasm");
        QVERIFY(head.body.isEmpty());
        const auto missing = rawRequest(*m_relay, "HEAD", "/app/missing.js");
        QCOMPARE(missing.status, 404);
        QVERIFY(missing.body.isEmpty());
    }

    void entityTagsGive304() {
        const QByteArray gzip = "Accept-Encoding: gzip\r\n";
        const auto plain = rawRequest(*m_relay, "GET", "/app/");
        const auto compressed = rawRequest(*m_relay, "GET", "/app/", gzip);
        const auto tag = plain.headers.value("etag");
        const auto gzipTag = compressed.headers.value("etag");
        // A strong tag is required; the weak form is built from it below.
        QVERIFY(!tag.isEmpty() && !tag.startsWith("W/"));
        QVERIFY2(tag != gzipTag, "each copy has a tag of its own");
        QVERIFY(rawRequest(*m_relay, "GET", "/app/assets/style-4d5e6f.css").headers.value("etag") != tag);

        // Asks for /app/ again with the given tag; extra headers go first and must end in CRLF.
        const auto revalidate = [&](const QByteArray& ifNoneMatch, const QByteArray& headers = {}) {
            return rawRequest(*m_relay, "GET", "/app/", headers + "If-None-Match: " + ifNoneMatch + "\r\n");
        };
        // The tag must match alone, in its weak form, as the second entry of a list, and through
        // "*", which stands for whatever is there.
        for (const auto& ifNoneMatch :
             {tag, QByteArray("W/" + tag), QByteArray("\"other\", " + tag), QByteArray("*")}) {
            const auto answer = revalidate(ifNoneMatch);
            QCOMPARE(answer.status, 304);
            QVERIFY(answer.body.isEmpty());
            QCOMPARE(answer.headers.value("etag"), tag);
            // A 304 has to repeat the caching and security headers, not just the tag.
            QCOMPARE(answer.headers.value("cache-control"), "no-cache");
            QCOMPARE(answer.headers.value("content-security-policy"), contentSecurityPolicy);
        }
        // The tag is compared with the copy this request would get, so the gzip tag is current
        // only together with the gzip offer.
        QCOMPARE(revalidate(gzipTag, gzip).status, 304);
        QCOMPARE(revalidate(gzipTag).status, 200); // asks for the uncompressed file now
        QCOMPARE(revalidate("\"other\"").status, 200);
        // Cutting the last character removes the closing quote; such a tag must not match by its
        // beginning.
        QCOMPARE(revalidate(tag.left(tag.size() - 1)).status, 200); // unterminated
        QCOMPARE(rawRequest(*m_relay, "HEAD", "/app/", "If-None-Match: " + tag + "\r\n").status, 304);
    }

    void keepAliveCarriesSeveralFiles() {
        // A browser loads the page's files one after another on the same connection.
        QSslSocket socket;
        socket.setSslConfiguration(RelayProcess::tlsConfiguration());
        socket.connectToHostEncrypted(QStringLiteral("localhost"), m_relay->port());
        QVERIFY(socket.waitForEncrypted(10000));
        // All three requests are written before any answer is read, so the relay must queue them
        // and answer in order. Only the last asks to close, which ends the wait below.
        socket.write("GET /app/ HTTP/1.1\r\nHost: localhost\r\n\r\n"
                     "GET /app/assets/reader-7a8b9c.wasm HTTP/1.1\r\nHost: localhost\r\n\r\n"
                     "GET /app/icon.svg HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
        QByteArray received;
        QVERIFY(QTest::qWaitFor(
            [&] {
                received += socket.readAll();
                return socket.state() != QAbstractSocket::ConnectedState;
            },
            20000));
        received += socket.readAll();
        QCOMPARE(received.count("HTTP/1.1 200 OK"), 3);
        // Finding the large file in one unbroken run shows that no other answer was mixed into it;
        // the icon at the very end shows that the order was kept.
        QVERIFY(received.contains(m_files["assets/reader-7a8b9c.wasm"]));
        QVERIFY(received.endsWith(m_files["icon.svg"]));
    }

    void sighupReadsTheTreeAgain() {
        const QByteArray second = "<!doctype html><title>Quillpost</title>second";
        QVERIFY(writeFile(m_root + "/index.html", second));
        // The copies have to go as well: the request below accepts both codings and would
        // otherwise get the old placeholder text instead of the new page.
        QVERIFY(QFile::remove(m_root + "/index.html.br"));
        QVERIFY(QFile::remove(m_root + "/index.html.gz"));
        QVERIFY(reload("web_reloaded"));
        QCOMPARE(rawRequest(*m_relay, "GET", "/app/", "Accept-Encoding: br, gzip\r\n").body, second);

        // A tree that does not load leaves the one in use.
        const auto moved = m_parent.filePath("web-away");
        QVERIFY(QDir().rename(m_root, moved));
        // The path still exists but is no longer a folder, so the reload must fail.
        QVERIFY(writeFile(m_root, "a file where the folder was"));
        QVERIFY(reload("web_reload_failed"));
        // Only the copy in memory can answer now, as the folder has been moved away.
        QCOMPARE(rawRequest(*m_relay, "GET", "/app/").body, second);
        // The file has to go first, since rename() does not replace an existing target.
        QVERIFY(QFile::remove(m_root));
        QVERIFY(QDir().rename(moved, m_root));
    }

    // Starts a second relay without --web-root. A missing default folder must not stop it from
    // starting; /app/ then answers 404, and the event is logged once, not once for each request.
    void missingDefaultRootLeavesAppEmpty() {
        // With the packaged files in place the default root would not be missing, and the test
        // would prove nothing.
        if (QFileInfo::exists(QStringLiteral("/usr/share/quill-relay/web"))) {
            QSKIP("the packaged web form is installed on this machine");
        }
        RelayProcess relay;
        QVERIFY2(relay.start(), qPrintable(relay.errorText()));
        QCOMPARE(rawRequest(relay, "GET", "/app/").status, 404);
        QCOMPARE(rawRequest(relay, "GET", "/app/index.html").status, 404);
        QCOMPARE(relay.eventCount("web_root_missing"), 1);
        QVERIFY2(relay.stop(), relay.log().right(3000).constData());
    }
};

QTEST_GUILESS_MAIN(RelayWebTest)
#include "relay_web_test.moc"
