import QtQuick
import QtQuick.Window
import Qt5Compat.GraphicalEffects

// A page's background picture and, beneath it, the blurred copy that glass surfaces show
// (blurSource). The blur runs once, on a quarter-size copy (sigma 14 at full size), for
// all cards; it is only built while glass is on and a picture is shown, as making its
// shader costs the first frame of every page otherwise.
Item {
    id: backdrop

    property bool useGlass: false
    property url pictureUrl
    readonly property bool pictureShown: picture.visible
    readonly property Item blurSource: blurredPicture.visible ? blurredPicture : null

    Item {
        id: blurredPicture
        anchors.fill: parent
        visible: backdrop.useGlass && picture.status === Image.Ready
        Loader {
            active: blurredPicture.visible
            sourceComponent: GaussianBlur {
                objectName: "glassBlur"
                width: Math.ceil(blurredPicture.width / 4)
                height: Math.ceil(blurredPicture.height / 4)
                scale: 4
                transformOrigin: Item.TopLeft
                source: ShaderEffectSource {
                    sourceItem: picture
                    textureSize: Qt.size(Math.ceil(picture.width / 4), Math.ceil(picture.height / 4))
                    mipmap: true
                    smooth: true
                }
                radius: 10
                samples: 21
                deviation: 3.5
                cached: true
            }
        }
    }
    Image {
        id: picture
        objectName: "backgroundPicture"
        anchors.fill: parent
        visible: status === Image.Ready
        source: backdrop.pictureUrl
        sourceSize: Qt.size(Math.max(Screen.width, 1280), Math.max(Screen.height, 800))
        fillMode: Image.PreserveAspectCrop
        horizontalAlignment: Image.AlignHCenter
        verticalAlignment: Image.AlignVCenter
        asynchronous: true
        clip: true
    }
}
