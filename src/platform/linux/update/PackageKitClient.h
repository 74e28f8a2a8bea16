// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Asks the system's package manager, through PackageKit on the system bus, whether an installed
// package has an update. Only queries: it refreshes the package lists when told it may, and never
// installs anything.

#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>
#include <string>
#include <vector>

namespace wavlet
{

struct PackageUpdate
{
    enum class Outcome
    {
        Newer,   // version holds the update's version
        Current, // no update for the package
        Failed,  // reason says why, unless PackageKit is simply not there
    };
    Outcome outcome = Outcome::Failed;
    std::string version;
    bool noPackageKit = false; // the system has no PackageKit (or no system bus)
    std::string reason;        // PackageKit's own words, when it answered with an error
};

class PackageKitClient : public QObject
{
    Q_OBJECT

  public:
    using Done = std::function<void(const PackageUpdate&)>;

    // Asks for updates of `package` (a Debian package name). With mayRefresh, lists older than a
    // day are refreshed first; a refresh that is refused or fails leaves the old lists to answer.
    void check(const std::string& package, bool mayRefresh, Done done);

    // The version part of a package version ("1:2.0-3" -> "2.0"), as a listener knows it.
    static std::string upstreamVersion(const std::string& packageVersion);

  private:
    struct Result
    {
        bool ok = false;
        QString error;
        bool noPackageKit = false;
        std::vector<QString> packageIds;
    };
    void askUpdates(const std::string& package, bool background, Done done);
    void runTransaction(const QString& method, const QVariantList& arguments, bool background, int timeoutMs,
                        std::function<void(const Result&)> done);
};

} // namespace wavlet
