// The editor's entries: the hooks the editor window calls back (a new grab
// for Add Capture, Open Image, the clipboard's picture, the settings
// window), and every way in: a card's Edit,
// a History row, the text result panel's Edit, Reopen Last Editor.
#include "app/app_delegate.h"
#include "app/menu_bar_confirmation.h"
#include "app/picture_opener.h"
#include "app/pikora_takeover.h"
#include "app/thumbnail_wiring.h"
#include "app/user_msg.h"
#include "capture/overlay_controller.h"
#include "cards/thumbnail_stack.h"
#include "editor/model/annotation_json.h"
#include "editor/window/editor_registry.h"
#include "editor/window/left_outputs.h"
#include "history/history_store.h"
#include "media/images.h"
#include "media/picture_file.h"
#include "settings/settings_window.h"
#include "system/log.h"
#include "text/ui/editor_hand_off.h"

#include <QFileInfo>
#include <QPointer>

namespace tw {

void AppDelegate::wireEditorEntries() {
    QPointer<AppDelegate> self(this);
    EditorHooks& hooks = EditorRegistry::shared().hooks();
    hooks.captureForEditor = [self](std::function<void(const QImage&)> completion) {
        if (self) self->captureForEditor(std::move(completion));
    };
    hooks.openImage = [self] {
        if (self) self->openImageAction();
    };
    hooks.openClipboard = [self] {
        if (self) self->openClipboardAction();
    };
    hooks.openSettings = [self] {
        if (self) self->showSettings();
    };
    hooks.alert = [](const QString& title, const QString& text) { UserMsg::show(title, text); };
    hooks.confirmSaved = [] { MenuBarConfirmation::note(); };
    // A picture put on top of one in an editor counts in the bound too, and
    // is refused as an opened one is.
    hooks.pictureRoom = [self] { return self ? self->pictures_->room() : picture_file::Room{}; };
    hooks.noRoom = [](const Error& why) {
        twLog.info("picture on top refused: %{public}s; the open editors hold %ld bytes", why.detail,
                   long(EditorRegistry::shared().pictureBytes()));
        UserMsg::notice(PictureOpener::kNoRoomTitle, why.text);
    };
    // The editor asks the same keyring store as the Upload tab.
    if (settings_) hooks.uploadSecrets = settings_->uploadSecretStore();
    // Pikora's settings, read as the settings import and the takeover read them.
    hooks.pikoraDomain = [] { return PikoraHost().domain(); };
    // The result panel's Edit: the grabbed picture with its row's saved marks.
    EditorHandOff::shared().setOpener([self](const EditorRequest& r) {
        if (!self) return;
        EditorOpenRequest open;
        open.picture = r.picture;
        open.historyID = r.historyID;
        self->openEditor(open);
    });
}

void AppDelegate::finishLeftEditorOutputs() {
    LeftOutputs::Env env;
    std::weak_ptr<HistoryStore> weak = historyStore_;
    env.picturePath = [weak](int64_t row) -> std::optional<QString> {
        const std::shared_ptr<HistoryStore> store = weak.lock();
        if (!store) return std::nullopt;
        const auto found = store->row(row);
        if (!found || !*found) return std::nullopt;
        return (*found)->imagePath;
    };
    env.room = pictures_->room();
    env.said = [](const QStringList& saved, const QStringList& notMade) {
        QStringList names;
        for (const QString& path : saved) names << QFileInfo(path).fileName();
        if (notMade.isEmpty()) {
            UserMsg::notice(QStringLiteral("Saved"), names.join(QStringLiteral(", ")));
            return;
        }
        QString text = QStringLiteral("Tarnwick quit before it was made: not %1.").arg(notMade.join(QStringLiteral(", ")));
        if (!names.isEmpty()) text += QStringLiteral(" Saved: %1.").arg(names.join(QStringLiteral(", ")));
        UserMsg::notice(QStringLiteral("Editor output not made"), text);
    };
    LeftOutputs::finish(std::move(env), launchRecovery_);
}

void AppDelegate::openEditor(const EditorOpenRequest& request) {
    if (request.picture.isNull()) return;
    EditorRegistry::shared().open(request);
}

void AppDelegate::openEditorForCard(const CardEditRequest& r) {
    EditorOpenRequest open;
    open.picture = r.picture;
    open.historyID = r.historyID;
    if (r.stamp) open.stamp = EditorStampState{*r.stamp, r.stampOn};
    // Marks cross from the card as their JSON; one that does not read is left out.
    for (const QJsonValue& v : r.marks) {
        if (auto mark = markFromJson(v))
            open.marks.push_back(std::move(*mark));
        else
            twLog.error("card mark not handed over: %{public}s", mark.error());
    }
    open.visibleFrame = r.visibleFrame;
    open.pointScale = r.pointScale;
    openEditor(open);
}

void AppDelegate::openHistoryRowInEditor(const CaptureRecord& record) {
    if (!record.imagePath) return;
    EditorRegistry& editors = EditorRegistry::shared();
    if (editors.editorFor(record.id)) {
        // One editor per row: the open one comes to the front, nothing is read.
        EditorOpenRequest front;
        front.historyID = record.id;
        editors.open(front);
        return;
    }
    const QString path = *record.imagePath;
    const int64_t id = record.id;
    pictures_->open(
        [path](const picture_file::Room& room) {
            return picture_file::read(path, images::kDefaultAllocationLimitMB, room);
        },
        [self = QPointer<AppDelegate>(this), id](const QImage& picture) {
            if (!self) return;
            EditorOpenRequest open;
            open.picture = picture;
            open.historyID = id;
            self->openEditor(open);
        },
        [name = QFileInfo(path).fileName()](const Error&) {
            UserMsg::notice(QStringLiteral("Could not open that image"), name);
        });
}

void AppDelegate::reopenLastEditorAction() {
    const EditorRegistry& registry = EditorRegistry::shared();
    std::optional<EditorOpenRequest> reopen = registry.reopenRequest();
    if (!reopen) {
        UserMsg::notice(QStringLiteral("No editor to reopen"), QStringLiteral("Edit a grab first."));
        return;
    }
    // The kept picture is compressed, in a scratch file: it is read and
    // decoded on the opener's pool, and the editor opens once it is there.
    const KeptPicture kept = registry.lastClosed()->image;
    pictures_->open(
        [kept](const picture_file::Room& room) -> Result<QImage> {
            if (auto refused = picture_file::overRoom(QStringLiteral("The last editor's picture"), kept.size(), room))
                return fail(*refused);
            const QImage picture = kept.image();
            if (picture.isNull()) return fail(Error(Error::Code::notFound, QString()));
            return picture;
        },
        [self = QPointer<AppDelegate>(this), open = std::move(*reopen)](const QImage& picture) mutable {
            if (!self) return;
            open.picture = picture;
            self->openEditor(open);
        },
        [](const Error&) { UserMsg::notice(QStringLiteral("No editor to reopen"), QStringLiteral("Edit a grab first.")); });
}

void AppDelegate::captureForEditor(std::function<void(const QImage&)> completion) {
    if (busy_ || !grantedOrAsked()) return;
    ThumbnailStack::shared().prepareForGrab();
    QPointer<AppDelegate> self(this);
    OverlayController::shared().beginFrozen(OverlayController::Kind::area, {},
                                            [self, completion](const OverlaySelection& selection) {
                                                if (!self) return;
                                                self->useSelection(selection, [completion](const QImage& picture,
                                                                                           const CaptureTarget&) {
                                                    if (completion) completion(picture);
                                                });
                                            });
}

} // namespace tw
