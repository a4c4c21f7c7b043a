#include "NorvKamera/sharing/TeilenSteuerung.h"

#include <utility>

#include "NorvKamera/sharing/TeilenAnbieter.h"
#include "base/Log.h"
#include "base/UserDefaults.h"

namespace tessora {
namespace {

constexpr base::Log log{"software.ombrelon.tessora", "teilen"};

}  // namespace

TeilenSteuerung::TeilenSteuerung(std::shared_ptr<TeilenAnbieter> anbieter,
                                 const base::UserDefaults& defaults, QObject* parent)
    : QObject(parent),
      m_anbieter(std::move(anbieter)),
      m_textAn(!defaults.flag("TeilenTextAus").valueOr(false)) {}

TeilenSteuerung::~TeilenSteuerung() = default;

void TeilenSteuerung::zeigeCodeDialog(const std::optional<TeilenCode>& /*code*/) {
    // Never the code: it admits whoever holds it to someone's session.
    if (m_gemeldet) return;
    m_gemeldet = true;
    log.info("Mithören ist noch nicht verfügbar");
}

}  // namespace tessora
