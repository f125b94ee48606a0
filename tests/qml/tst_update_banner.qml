import QtQuick
import QtTest
import Quillpost
import QuillpostTest

// The update banner: its texts, the breakpoint of its layout and the update page.
// TestCase itself is never visible, so the items under test live in this root.
Item {
    id: root
    width: 1024
    height: 400

    TestCase {
        id: testCase
        name: "UpdateBanner"
        when: windowShown

        Component {
            id: sceneComponent
            Item {
                property alias banner: updateBanner
                property alias notices: noticeArea
                anchors.fill: parent
                AvailableUpdateBanner {
                    id: updateBanner
                    metadata: AppScope.connection.metadata
                    policy: AppScope.connection.policy
                }
                TransientNoticeArea { id: noticeArea; anchors.fill: parent }
            }
        }

        function createScene(width) {
            const scene = createTemporaryObject(sceneComponent, root)
            verify(scene !== null)
            scene.banner.width = width
            return scene
        }

        function part(banner, name) {
            const found = findChild(banner, name)
            verify(found !== null, "missing " + name)
            return found
        }

        function init() {
            QmlTestSupport.setUrlOpenerSucceeds(true)
            QmlTestSupport.setConnection("connected", "3f2b8c1e-9a4d-4e7b-8c21-5d6f7a8b9c0d", "updateAvailable")
        }

        function test_texts() {
            const banner = createScene(800).banner
            compare(part(banner, "updateBannerTitle").text, "Доступно обновление Quillpost 1.1.0")
            verify(part(banner, "updateBannerTitle").font.bold)
            compare(part(banner, "updateBannerDetails").text, "Установлена 1.0.0 (сборка 1), доступна сборка 2.")
            compare(part(banner, "updateBannerButton").text, "Обновить")
        }

        function test_layout_data() {
            return [ { tag: "320", width: 320, beside: false },
                     { tag: "559", width: 559, beside: false },
                     { tag: "560", width: 560, beside: true },
                     { tag: "1024", width: 1024, beside: true } ]
        }

        function test_layout(data) {
            const banner = createScene(data.width).banner
            const text = part(banner, "updateBannerText")
            const button = part(banner, "updateBannerButton")
            waitForRendering(banner)
            const textBox = text.mapToItem(banner, 0, 0, text.width, text.height)
            const buttonBox = button.mapToItem(banner, 0, 0, button.width, button.height)
            if (data.beside) {
                verify(buttonBox.x >= textBox.x + textBox.width, "button right of the text")
                verify(buttonBox.y < textBox.y + textBox.height && textBox.y < buttonBox.y + buttonBox.height,
                       "button in the text's row")
            } else {
                verify(buttonBox.y >= textBox.y + textBox.height, "button under the text")
            }
            // The button ends at the right edge in both layouts.
            fuzzyCompare(buttonBox.x + buttonBox.width, banner.width - 16, 1)
            verify(banner.height >= Math.max(textBox.y + textBox.height, buttonBox.y + buttonBox.height))
        }

        function test_updatePage_data() {
            return [ { tag: "opens", succeeds: true, notice: false },
                     { tag: "cannot open", succeeds: false, notice: true } ]
        }

        function test_updatePage(data) {
            const scene = createScene(800)
            QmlTestSupport.setUrlOpenerSucceeds(data.succeeds)
            const before = QmlTestSupport.openedLinks().length
            mouseClick(part(scene.banner, "updateBannerButton"))
            tryVerify(() => QmlTestSupport.openedLinks().length === before + 1)
            compare(QmlTestSupport.openedLinks()[before], "https://example.com/update")
            if (data.notice) {
                tryCompare(scene.notices, "showing", true)
                compare(scene.notices.text, "Не удалось открыть страницу обновления")
            } else {
                wait(50)
                verify(!scene.notices.showing)
            }
        }
    }
}
