// The aedes broker of the MQTT tests, on loopback: one user with one
// password, and the topics under "secret/" closed to subscribers.
//   node broker.mjs PORT USER PASSWORD
// Prints "listening on PORT" once it takes connections.
import net from 'node:net';
import { Aedes } from 'aedes';

const [port, user, password] = [Number(process.argv[2]), process.argv[3], process.argv[4]];
const broker = await Aedes.createBroker({
  authenticate: (client, u, p, done) => {
    const ok = u === user && p !== undefined && p.toString() === password;
    if (!ok) {
      const err = new Error('bad user name or password');
      err.returnCode = 4;
      return done(err, false);
    }
    done(null, true);
  },
  authorizeSubscribe: (client, sub, done) => {
    if (sub.topic.startsWith('secret/')) return done(new Error('not allowed'));
    done(null, sub);
  },
});
const server = net.createServer(broker.handle);
server.listen(port, '127.0.0.1', () => console.log(`listening on ${port}`));
process.on('SIGTERM', () => broker.close(() => server.close(() => process.exit(0))));
