"""The stands the window tests start from: a local relay, a 1С endpoint, a receiver and a sender installation;
or a relay and one installation. Each part is cleaned up in reverse order, also when the set-up fails half-way."""
from quill_session import Installation, Relay, check_programs, make_workdir, remove_workdir
from receiver_outputs import LocalEndpoint


def set_up_stand(test_class, receiver_environment=None):
    """Sets workdir, relay, endpoint, receiver and sender on the test class and starts them."""
    check_programs()
    test_class.workdir = make_workdir()
    test_class.addClassCleanup(remove_workdir, test_class.workdir)
    test_class.relay = Relay(test_class.workdir)
    test_class.addClassCleanup(test_class.relay.stop)
    test_class.relay.start()
    test_class.endpoint = LocalEndpoint()
    test_class.addClassCleanup(test_class.endpoint.close)
    test_class.receiver = Installation("receiver", test_class.workdir)
    test_class.addClassCleanup(test_class.receiver.close)
    test_class.sender = Installation("sender", test_class.workdir)
    test_class.addClassCleanup(test_class.sender.close)
    if receiver_environment is None:
        test_class.receiver.start()
    else:
        test_class.receiver.start(receiver_environment)
    test_class.sender.start()


def set_up_one_installation(test_class, name, relay_log_level="warning"):
    """Sets workdir, relay and one installation (not started yet) on the test class; starts the relay."""
    check_programs()
    test_class.workdir = make_workdir()
    test_class.addClassCleanup(remove_workdir, test_class.workdir)
    test_class.relay = Relay(test_class.workdir, log_level=relay_log_level)
    test_class.addClassCleanup(test_class.relay.stop)
    test_class.relay.start()
    test_class.installation = Installation(name, test_class.workdir)
    test_class.addClassCleanup(test_class.installation.close)
