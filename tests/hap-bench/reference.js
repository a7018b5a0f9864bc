// The reference side of the bench: hap-nodejs (pinned in package.json), an
// independent HomeKit accessory server, serving one accessory with one
// Switch whose On is kept in memory.
//   node reference.js PORT PIN STORAGE_DIR
// Prints "listening PORT" once it serves.
'use strict';

const { Accessory, Categories, Characteristic, HAPStorage, MDNSAdvertiser, Service, uuid } = require('hap-nodejs');

const [port, pin, storage] = [Number(process.argv[2]), process.argv[3], process.argv[4]];
HAPStorage.setCustomStoragePath(storage);

const acc = new Accessory('Bench Switch', uuid.generate('brivanta.hap-bench.switch'));
let on = false;
acc
  .addService(Service.Switch, 'Bench Switch')
  .getCharacteristic(Characteristic.On)
  .onGet(() => on)
  .onSet((v) => {
    on = v;
  });
acc.on('listening', (p) => console.log(`listening ${p}`));
acc.publish({
  username: 'CC:22:3D:E3:CE:F6',
  pincode: pin,
  port,
  category: Categories.SWITCH,
  advertiser: MDNSAdvertiser.CIAO,
  bind: 'va',
});
