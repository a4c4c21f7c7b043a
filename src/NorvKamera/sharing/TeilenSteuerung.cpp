#include "NorvKamera/sharing/TeilenSteuerung.h"

#include <utility>

#include "NorvKamera/sharing/TeilenAnbieter.h"
#include "base/Log.h"
#include "base/Paths.h"
#include "base/UserDefaults.h"

namespace tessora {
namespace {

constexpr base::Log log{"software.ombrelon.tessora", "teilen"};

}  // namespace

TeilenSteuerung::TeilenSteuerung(std::shared_ptr<TeilenAnbieter> anbieter,
                                 base::UserDefaults& defaults, QObject* parent)
    : QObject(parent),
      m_anbieter(std::move(anbieter)),
      m_defaults(defaults),
      m_textAn(!defaults.flag("TeilenTextAus").valueOr(false)) {}

TeilenSteuerung::~TeilenSteuerung() = default;

void TeilenSteuerung::setTextAn(bool an) {
    if (an != m_textAn) {
        m_textAn = an;
        Q_EMIT textAnChanged();
    }
    // A failed write keeps the value for this run; the defaults log why.
    m_defaults.setFlag("TeilenTextAus", !an);
}

void TeilenSteuerung::setOriginalDB(double db) {
    if (db == m_originalDB) return;
    m_originalDB = db;
    Q_EMIT originalDBChanged();
}

void TeilenSteuerung::setStimmeDB(double db) {
    if (db == m_stimmeDB) return;
    m_stimmeDB = db;
    Q_EMIT stimmeDBChanged();
}

std::string TeilenSteuerung::standardName(std::string_view gecos) {
    const std::string_view vollerName = gecos.substr(0, gecos.find(','));
    const std::size_t anfang = vollerName.find_first_not_of(' ');
    if (anfang == std::string_view::npos) return {};
    const std::string_view rest = vollerName.substr(anfang);
    return std::string(rest.substr(0, rest.find(' ')));
}

std::string TeilenSteuerung::standardName() {
    const auto eintrag = base::Paths::userEntry();
    return eintrag ? standardName(eintrag->gecos) : std::string();
}

void TeilenSteuerung::zeigeCodeDialog(const std::optional<TeilenCode>& /*code*/) {
    // Never the code: it admits whoever holds it to someone's session.
    if (m_gemeldet) return;
    m_gemeldet = true;
    log.info("Mithören ist noch nicht verfügbar");
}

}  // namespace tessora
