"""The allowed_origins setting, read by the real service from its settings
file: the sites listed get through like the extension, every other site is
still refused, and a value that is not a list is told and lets nobody in."""

from service_process import ServiceProcess, check_target

REFUSED = b'{"error":"cross_site_request"}'
NEW = b'{"exists":false,"status":"new"}'


def start(service_binary, tmp_path, allowed_origins):
    service = ServiceProcess(service_binary, tmp_path)
    service.write_settings(dict(service.settings(), allowed_origins=allowed_origins))
    return service.start()


def check_from(service, origin):
    reply = service.request("GET", check_target("https://img.example/a.jpg"),
                            headers={"Origin": origin, "Sec-Fetch-Site": "cross-site", "Sec-Fetch-Mode": "cors"})
    return reply.body


def test_listed_sites_pass_and_others_are_still_refused(service_binary, tmp_path):
    service = start(service_binary, tmp_path, ["https://gallery.example", "http://localhost:*"])
    try:
        assert check_from(service, "https://gallery.example") == NEW
        assert check_from(service, "http://localhost:3000") == NEW
        assert check_from(service, "https://pictures.example") == REFUSED
        assert check_from(service, "https://gallery.example.evil") == REFUSED
    finally:
        service.stop()
    assert service.log().errors() == [
        "Refused cross-site request for /check from https://pictures.example",
        "Refused cross-site request for /check from https://gallery.example.evil"]


def test_a_value_that_is_not_a_list_is_told_and_lets_no_site_in(service_binary, tmp_path):
    service = start(service_binary, tmp_path, "https://gallery.example")
    try:
        assert check_from(service, "https://gallery.example") == REFUSED
        assert check_from(service, "chrome-extension://abcdefghijklmnop") == NEW
    finally:
        service.stop()
    errors = service.log().errors()
    assert errors[0].startswith("Ignoring allowed_origins in ") and errors[0].endswith(
        "config.json: not a list of origins")
    assert errors[1:] == ["Refused cross-site request for /check from https://gallery.example"]
