#pragma once

#include <QString>
#include <QStringList>
#include <memory>

/// Base of every platform service interface.
class PlatformService {
public:
    virtual ~PlatformService();
};

/// Holds a service's place in the registration order where its implementation lives in a library that is
/// loaded only when the service is first used; that library puts the real one in its place then
/// (`PlatformServices::findOrRegister`).
class DeferredPlatformService final : public PlatformService {};

/// Names under which the host and the application register their platform services.
namespace ServiceName {
inline constexpr auto serialPorts = "serial_ports";
inline constexpr auto secureStore = "secure_store";
inline constexpr auto cameraCodeScanner = "camera_code_scanner";
inline constexpr auto packageInfo = "package_info";
inline constexpr auto preferences = "preferences";
inline constexpr auto urlOpener = "url_opener";
inline constexpr auto fileLocations = "file_locations";
} // namespace ServiceName

/// The process's table of platform services by name. The host fills it before the interface loads;
/// registry factories look services up here, tests register fakes.
class PlatformServices {
public:
    /// Registers (or replaces) a service. Throws std::invalid_argument for an empty name or service.
    static void registerService(const QString& name, std::shared_ptr<PlatformService> service);
    static void unregisterService(const QString& name);
    [[nodiscard]] static bool contains(const QString& name);
    /// Names in registration order.
    [[nodiscard]] static QStringList registeredNames();

    /// The service of that name and type, or null when none is registered.
    template <class T> [[nodiscard]] static std::shared_ptr<T> find(const QString& name) {
        return std::dynamic_pointer_cast<T>(findErased(name));
    }
    /// The service of that name and type; throws StateFailure when it is missing.
    template <class T> [[nodiscard]] static std::shared_ptr<T> get(const QString& name) {
        auto service = find<T>(name);
        if (!service)
            throwMissing(name);
        return service;
    }

    /// The service of that name and type. Where nothing is registered under the name, or only its deferred
    /// place, registers what `make()` returns in that place and gives it back. A service of another type
    /// throws StateFailure, as `get` does.
    template <class T, class Make>
    [[nodiscard]] static std::shared_ptr<T> findOrRegister(const QString& name, Make make) {
        if (auto service = find<T>(name))
            return service;
        if (!isVacant(name))
            throwMissing(name);
        std::shared_ptr<T> made = make();
        registerService(name, made);
        return made;
    }

private:
    [[nodiscard]] static bool isVacant(const QString& name);
    static std::shared_ptr<PlatformService> findErased(const QString& name);
    [[noreturn]] static void throwMissing(const QString& name);
};
