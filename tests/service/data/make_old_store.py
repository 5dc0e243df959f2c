"""Makes old_store/: the connection store an earlier release (commit f59698b) wrote for the
connections below, added through its control socket. Run with PVX_BIN_DIR naming that release's
build: PVX_BIN_DIR=/tmp/f59/build/bin python3 tests/service/data/make_old_store.py. The release
took every text as it came, so the store holds what its reader made of them ("9600,N,,1" is kept as
"9600,N,0,1", "abc" as "0,N,8,1"); test_old_store.py starts today's service on it.

Real ports are ttyS50 and up, virtual ports vS1 and up; servers listen on 47001 and up, clients
and UDP connections send to loopback ports 47100 and up, where nothing listens when it is made."""
import os
import shutil
import sys
import tempfile
from xml.sax.saxutils import escape

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
from service_process import Service, pty_port  # noqa: E402

LONG_VPORT = "v" * 300


def port(name, settings, virtual=False, extra=""):
    kind = "<type>Virtual</type>" if virtual else ""
    return "<port><name>%s</name>%s%s<settings>%s</settings></port>" % (escape(name), kind, extra,
                                                                       escape(settings))


def connection(kind, name, port_xml, network="", protocol="", more=""):
    return ("<connection><type>%s</type><name>%s</name>%s%s%s%s</connection>"
            % (kind, escape(name), port_xml, protocol, network, more))


def listen(p):
    return '<network><incomeport port="%d"/></network>' % p


def hosts(*pairs, incomeport=None):
    text = "".join('<host name="%s" port="%d"/>' % pair for pair in pairs)
    if incomeport is not None:
        text += '<incomeport port="%d"/>' % incomeport
    return "<network>%s</network>" % text


def raw(read=4, write=4, reconnect=None, extra=""):
    text = '<protocol><type>RAW</type><access write="%d" read="%d"/>' % (write, read)
    if reconnect is not None:
        text += '<reconnect enable="1" timeout="%d"/>' % reconnect
    return text + extra + "</protocol>"


def telnet(reconnect=None):
    text = '<protocol><type>TELNET</type><paired enable="1"/><dynamic enable="1"/>'
    if reconnect is not None:
        text += '<reconnect enable="1" timeout="%d"/>' % reconnect
    return text + "</protocol>"


def proxy(kind, p, dns=0, auth=""):
    return '<proxy type="%s" dns="%d"><host name="127.0.0.1" port="%d"/>%s</proxy>' % (kind, dns, p, auth)


LOCAL = "127.0.0.1"
CONNECTIONS = [
    connection("SERVER", "srv plain", port("ttyS50", "9600,N,8,1"), listen(47001)),
    connection("SERVER", "srv abc", port("ttyS51", "abc"), listen(47002)),
    connection("SERVER", "srv 9 bits", port("ttyS52", "9600,N,9,1"), listen(47003)),
    connection("CLIENT", "cli virtual no data bits", port("vS1", "9600,N,,1", True), hosts((LOCAL, 47100)),
               raw(reconnect=1000)),
    connection("SERVER", "srv virtual 9 bits", port("vS2", "9600,N,9,1", True), listen(47004)),
    connection("SERVER", "telnet srv lower odd", port("ttyS53", "19200,o,7,2"), listen(47005), telnet()),
    connection("CLIENT", "telnet cli", port("vS3", "38400,E,7,1", True), hosts((LOCAL, 47101)), telnet(3000)),
    connection("CLIENT", "cli three hosts", port("vS4", "115200,N,8,1", True),
               hosts((LOCAL, 47102), ("localhost", 47103), ("::1", 47104)), raw(reconnect=2000)),
    connection("CLIENT", "cli http proxy", port("vS5", "9600,N,8,1", True), hosts((LOCAL, 47105)), raw(),
               proxy("HTTP", 47106, auth='<auth user="me" pwd="2a2b29"/>')),
    connection("CLIENT", "cli socks5 proxy", port("vS6", "9600,N,8,1", True), hosts(("localhost", 47107)), raw(),
               proxy("SOCKS5", 47108, dns=1)),
    connection("CLIENT", "cli socks4 proxy", port("ttyS54", "57600,N,8,1"), hosts((LOCAL, 47109)), raw(),
               proxy("SOCKS4", 47110)),
    connection("UDP", "udp virtual", port("vS7", "9600,N,8,1", True), hosts((LOCAL, 47111), incomeport=47006)),
    connection("UDP", "udp real", port("ttyS55", "4800,N,8,1"), hosts((LOCAL, 47112))),
    connection("SERVER", "Ünïcödé ☃ name", port("vS8", "9600,N,8,1", True), listen(47007)),
    connection("SERVER", "back\\slash", port("vS9", "9600,N,8,1", True), listen(47008)),
    connection("SERVER", 'my "quoted" & <odd> name', port("vS10", "9600,N,8,1", True), listen(47009)),
    connection("SERVER", "☃" * 90, port("vS11", "9600,N,8,1", True), listen(47010)),
    connection("SERVER", "delimiter 300", port("vS12", "9600,N,8,1", True,
                                               '<sendmode mode="4" param="300"/><sendmode mode="1" param="50"/>'),
               listen(47011)),
    connection("SERVER", "delimiter -212", port("ttyS56", "9600,N,8,1", False, '<sendmode mode="4" param="-212"/>'),
               listen(47012)),
    connection("CLIENT", "cli access 9 -1", port("vS13", "9600,N,8,1", True), hosts((LOCAL, 47113)),
               raw(read=-1, write=9, reconnect=1000)),
    connection("SERVER", "srv access 5 5", port("ttyS57", "9600,N,8,1"), listen(47013), raw(read=5, write=5)),
    connection("CLIENT", "cli reconnect 0", port("vS14", "9600,N,8,1", True), hosts((LOCAL, 47114)),
               raw(reconnect=0)),
    connection("CLIENT", "cli reconnect -5", port("vS15", "9600,N,8,1", True), hosts((LOCAL, 47115)),
               raw(reconnect=-5)),
    connection("CLIENT", "cli empty parity", port("ttyS58", "9600,,8,1"), hosts((LOCAL, 47116)),
               raw(reconnect=1000)),
    connection("SERVER", "srv empty stop bits", port("ttyS59", "4800,E,7,"), listen(47014)),
    connection("SERVER", "srv extra piece", port("ttyS60", "115200,N,8,1,x"), listen(47015)),
    connection("SERVER", "srv blanks", port("ttyS61", "9600, E, 7, 1"), listen(47016)),
    connection("SERVER", "srv secured", port("vS16", "9600,N,8,1", True, '<buffer enable="1" max="4096"/>'),
               '<network><keepalive enable="1" timeout="3000" noreply="500"/><break enable="1" '
               'timeout="60000"/><incomeport port="47017"/></network>'),
    connection("CLIENT", "cli host port 0", port("vS17", "9600,N,8,1", True), hosts((LOCAL, 0)),
               raw(reconnect=1000)),
    connection("CLIENT", "cli proxy port 0", port("vS18", "9600,N,8,1", True), hosts((LOCAL, 47117)), raw(),
               proxy("HTTP", 0)),
    connection("SERVER", "srv long vport name", port(LONG_VPORT, "9600,N,8,1", True), listen(47018)),
    connection("CLIENT", "cli port name ../ttyOUT", port("../ttyOUT", "9600,N,8,1"), hosts((LOCAL, 47118)),
               raw(reconnect=1000)),
    connection("SERVER", "srv empty port name", port("", "9600,N,8,1"), listen(47019)),
]

# The real ports of the connections: pty stand-ins while the release adds them.
REAL_PORTS = ["ttyS%d" % n for n in range(50, 62)]


def main():
    target = os.path.join(HERE, "old_store")
    with tempfile.TemporaryDirectory() as root:
        for name in REAL_PORTS:
            pty_port(os.path.join(root, "dev"), name)
        service = Service(root, extra={"PVX_LOAD_PAUSE_MS": "0"}).start()
        try:
            for text in CONNECTIONS:
                kind, what = service.add(text)
                print(kind, what or "", text[:90])
        finally:
            service.stop()
        shutil.rmtree(target, ignore_errors=True)
        shutil.copytree(os.path.join(root, "state", "registry"), target, symlinks=True)


if __name__ == "__main__":
    main()
