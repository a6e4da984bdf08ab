// "--preview-details": the transfer details window of an application made for the picture.

#include <QCoreApplication>
#include <QWidget>

#include "main/app/app.h"
#include "main/app/entry.h"
#include "main/design/save_png.h"
#include "main/transfer/details_view.h"
#include "main/transfer/transfer_details.h"
#include "platform/ui/window.h"

int previewDetails(const std::string& imagePath) {
    auto application = previewApplication();
    auto app = std::make_shared<App>();
    app->model->reload();
    TransferDetails& details = app->details();
    details.build();
    // On the main thread, reading the model itself: no queue, no timer.
    details.parts = details.compute();
    // A window lays out its scroll view only once shown: shown where nobody sees it.
    details.content->setFrame({0, 0, 720, 1100});
    details.window->setAttribute(Qt::WA_DontShowOnScreen);
    details.window->resize(720, 1100);
    details.window->show();
    QCoreApplication::processEvents();
    details.content->setFrame({0, 0, 720, 1100});
    return previewStatus("--preview-details", savePNG(*details.content, imagePath));
}
