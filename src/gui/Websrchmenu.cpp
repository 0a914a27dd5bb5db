/*
 * Fills a menu with one action per configured web site and opens the address built for a chosen
 * site and pattern. The index stored in an action is the site's position in the list LoadWebSites
 * returned.
 */
#include "gui/Websrchmenu.h"

#include <QAction>
#include <QMenu>
#include <QUrl>

#include "commonLib/regprofile.h"
#include "gui/Openurl.h"
#include "online/Websearch.h"
#include "squ/Squdef.h"

void BuildWebSearchMenu(QMenu* submenu, TRegProfile& profile, const std::function<void(int)>& handler) {
  // The old actions are noted before the new ones join them, so the last loop deletes just these.
  const QList<QAction*> previous = submenu->actions();
  const std::vector<TSiteInfo> sites = LoadWebSites(profile);
  for (std::size_t i = 0; i < sites.size(); ++i) {
    QString caption = ToQ(sites[i].name);
    // A single & in a caption marks the mnemonic, so "A&B" is stored as "A&&B" to show its
    // ampersand.
    caption.replace(QLatin1Char('&'), QStringLiteral("&&"));
    auto* a = new QAction(caption, submenu);
    const int index = static_cast<int>(i);
    a->setObjectName(QStringLiteral("miWebSearch%1").arg(index));
    a->setData(index);
    if (i == 0) a->setShortcut(QKeySequence(Qt::Key_F8));
    else if (i == 1) a->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F8));
    QObject::connect(a, &QAction::triggered, submenu, [handler, index] { handler(index); });
    submenu->addAction(a);
  }
  for (QAction* a : previous) {
    submenu->removeAction(a);
    delete a;
  }
}

bool RunWebSearch(TRegProfile& profile, int index, const QString& pattern) {
  const std::optional<__uxstrW> url = WebSearchUrl(profile, index, FromQ(pattern));
  if (!url) return false;
  const __uxstrW command = WebSearchCommand(profile);
  if (!command.empty()) return RunWebSearchCommand(command, *url) >= 0;
  return OpenUrl(QUrl(ToQ(*url), QUrl::TolerantMode));
}
