"""Stands in for the service at a control socket path without being it (run it as another user):
listens there, answers every complete request with SUCCESS, and prints "ready" once it listens and
"got N" with the bytes each client sent when that client has gone. Runs until it is killed.
impostor_socket.py PATH"""
import os
import socket
import sys

SUCCESS = b'<proto version="6.0">\n<operation type="SUCCESS" />\n</proto>\n'


def main(path):
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    os.chmod(path, 0o777)
    listener.listen(8)
    print("ready", flush=True)
    while True:
        client, _ = listener.accept()
        got = 0
        with client:
            client.settimeout(20)
            try:
                while True:
                    data = client.recv(4096)
                    if not data:
                        break
                    got += len(data)
                    if b"</proto>" in data:
                        client.sendall(SUCCESS)
            except OSError:
                pass
        print("got %d" % got, flush=True)


if __name__ == "__main__":
    main(sys.argv[1])
